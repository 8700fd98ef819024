// Which routing messages from the kernel count as a change of network: the
// bytes as rtnetlink sends them, well-formed or not.
#include "platform/NetworkChanges.h"

#include <QByteArray>
#include <QtTest>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace {
// Each test row describes one message as a Route, message() turns it into bytes, and the test
// hands those to changesDefaultRoute(). The defaults are an added IPv4 route with prefix 0, which
// matches any destination. Rows fill the fields by position, so reordering them changes what the
// rows mean.
struct Route {
    unsigned short type = RTM_NEWROUTE;
    unsigned char family = AF_INET;
    unsigned char prefix = 0;
    unsigned char table = RT_TABLE_MAIN;
    unsigned char kind = RTN_UNICAST;
};

QByteArray message(const Route& route)
{
    // Zero-filled, so rtmsg fields not set below read 0. The size is 16 header bytes plus 12 of
    // body, 28 in all and already 4-byte aligned, so messages can be joined end to end.
    QByteArray bytes(NLMSG_SPACE(sizeof(rtmsg)), '\0');
    auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
    header->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    header->nlmsg_type = route.type;
    auto* body = static_cast<rtmsg*>(NLMSG_DATA(header));
    body->rtm_family = route.family;
    body->rtm_dst_len = route.prefix;
    body->rtm_table = route.table;
    body->rtm_type = route.kind;
    return bytes;
}

// Changes only the length the header claims, not the bytes present; the caller's array keeps its
// own, since data() detaches the copy.
QByteArray withLength(QByteArray bytes, quint32 length)
{
    reinterpret_cast<nlmsghdr*>(bytes.data())->nlmsg_len = length;
    return bytes;
}
} // namespace

class TestRouteMessages : public QObject {
    Q_OBJECT
private slots:
    void defaultRouteChange_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("changes");
        const QByteArray added = message({});
        QTest::newRow("default route added") << added << true;
        QTest::newRow("default route removed") << message({RTM_DELROUTE}) << true;
        QTest::newRow("default route of a VPN's own table") << message({RTM_NEWROUTE, AF_INET, 0, 51}) << true;
        QTest::newRow("a network's route") << message({RTM_NEWROUTE, AF_INET, 24}) << false;
        QTest::newRow("local table") << message({RTM_NEWROUTE, AF_INET, 0, RT_TABLE_LOCAL}) << false;
        QTest::newRow("IPv6") << message({RTM_NEWROUTE, AF_INET6}) << false;
        QTest::newRow("unreachable") << message({RTM_NEWROUTE, AF_INET, 0, RT_TABLE_MAIN, RTN_UNREACHABLE}) << false;
        QTest::newRow("an address, not a route") << message({RTM_NEWADDR}) << false;
        // The first message alone gives false, so true depends on reading on to the second, at
        // offset 28.
        QTest::newRow("second of two") << message({RTM_NEWROUTE, AF_INET, 24}) + added << true;
        QTest::newRow("nothing") << QByteArray() << false;
        QTest::newRow("cut short in the header") << added.left(8) << false;
        // 20 bytes: a whole header claiming 28, but only 4 of the body's 12.
        QTest::newRow("cut short in the body") << added.left(NLMSG_HDRLEN + 4) << false;
        QTest::newRow("claims more than there is") << withLength(added, 4096) << false;
        QTest::newRow("claims less than a header") << withLength(added, 3) << false;
        // The body's bytes still follow in the buffer, but the claimed 16 leave them outside the
        // message.
        QTest::newRow("claims a header and no body") << withLength(added, NLMSG_HDRLEN) << false;
    }

    void defaultRouteChange()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, changes);
        QCOMPARE(changesDefaultRoute(bytes.constData(), std::size_t(bytes.size())), changes);
    }
};

QTEST_GUILESS_MAIN(TestRouteMessages)
#include "tst_route_messages.moc"
