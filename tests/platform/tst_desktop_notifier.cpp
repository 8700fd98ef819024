// Desktop notices through a real D-Bus daemon of the test's own, with the
// tests' notification service on it, or with nothing there.
#include "TestSupport.h"

#include "platform/DesktopNotifier.h"

#include <QDBusConnection>

namespace {
// Every notifier below is built with this sender, and bodyShowsAsWritten compares its fields with
// what the service received.
const DesktopNotifier::Sender from{
    QStringLiteral("Programa"), QStringLiteral("com.example.programa"), QStringLiteral("com.example.programa")};

// Qt keeps bus connections by name, and asking for a name already in use gives back the old
// connection. The counter makes the names differ (_1, then _2), so each test talks to its own
// daemon and not to an earlier test's.
QDBusConnection connectTo(const QString& address)
{
    static int n = 0;
    return QDBusConnection::connectToBus(address, QStringLiteral("tst_desktop_notifier_%1").arg(++n));
}
} // namespace

// Each test makes its own bus and a notifier connected to it, so neither notices nor a server's
// capabilities carry over from one test to the next. Where signals matter, the spies are attached
// before show(), since a spy records only what is emitted after it exists.
class TestDesktopNotifier : public QObject {
    Q_OBJECT

private slots:
    // Where the server renders markup, a body from outside must still show
    // as written; where it does not, escaping would show the entities.
    void bodyShowsAsWritten_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<DesktopNotifier::Urgency>("urgency");
        QTest::addColumn<QString>("received");
        const QString body = QStringLiteral("Respuesta: 535 <b>No</b> & <font size=7>nunca</font>");
        // Only "body-markup" makes the difference: with it "<b>" must arrive as "&lt;b&gt;" and
        // the lone "&" as "&amp;", each escaped once.
        QTest::newRow("server renders markup")
            << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")} << DesktopNotifier::Urgency::Critical
            << QStringLiteral("Respuesta: 535 &lt;b&gt;No&lt;/b&gt; &amp; &lt;font size=7&gt;nunca&lt;/font&gt;");
        QTest::newRow("plain text server") << QStringList{QStringLiteral("body")} << DesktopNotifier::Urgency::Normal
                                           << body;
    }
    void bodyShowsAsWritten()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(DesktopNotifier::Urgency, urgency);
        QFETCH(QString, received);
        NotificationBus bus;
        QVERIFY(bus.startService(capabilities));
        DesktopNotifier notifier(from, connectTo(bus.address()));
        QSignalSpy shown(&notifier, &DesktopNotifier::shown);
        QSignalSpy dropped(&notifier, &DesktopNotifier::dropped);

        // This text must stay identical to the body in the data function, because the plain text
        // row expects it back unchanged.
        notifier.show(QStringLiteral("Título"), QStringLiteral("Respuesta: 535 <b>No</b> & <font size=7>nunca</font>"),
            urgency);
        const QList<QJsonObject> notices = bus.notices(1);
        // Checked before notices[0] is read, as indexing an empty list is an error.
        QCOMPARE(notices.size(), 1);
        const QJsonObject& n = notices[0];
        QCOMPARE(n[u"body"].toString(), received);
        QCOMPARE(n[u"summary"].toString(), QStringLiteral("Título"));
        QCOMPARE(n[u"app_name"].toString(), from.name);
        QCOMPARE(n[u"app_icon"].toString(), from.icon);
        // In the notification protocol 0 replaces no earlier notice, and the -1 below leaves the
        // expiry to the server.
        QCOMPARE(n[u"replaces_id"].toInt(), 0);
        QCOMPARE(n[u"expire_timeout"].toInt(), -1);
        QCOMPARE(n[u"actions"].toArray().size(), 0);
        const QJsonObject hints = n[u"hints"].toObject();
        // The enum's numeric values go over the bus as they are, so renumbering Urgency would
        // change what servers are told.
        QCOMPARE(hints[u"urgency"].toInt(), int(urgency));
        QCOMPARE(hints[u"desktop-entry"].toString(), from.desktopEntry);
        // The service has the notice before its reply gets back to the notifier, so this has to
        // wait. The signal carries the id from that reply, 1 for the first notice of a new
        // service.
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().toUInt(), 1u);
        QVERIFY(dropped.isEmpty());
    }

    // Notices asked for before the server said what it renders wait for
    // that one answer, and go out in order.
    void noticesWaitingForTheCapabilitiesKeepTheirOrder()
    {
        NotificationBus bus;
        QVERIFY(bus.startService());
        DesktopNotifier notifier(from, connectTo(bus.address()));
        // The loop does not go back to the event loop between calls, so all three notices are
        // requested before a reply can be handled here.
        for (const char* summary : {"uno", "dos", "tres"})
            notifier.show(QString::fromLatin1(summary), QStringLiteral("<i>cuerpo</i>"));
        const QList<QJsonObject> notices = bus.notices(3);
        QCOMPARE(notices.size(), 3);
        QCOMPARE(notices[0][u"summary"].toString(), QStringLiteral("uno"));
        QCOMPARE(notices[1][u"summary"].toString(), QStringLiteral("dos"));
        QCOMPARE(notices[2][u"summary"].toString(), QStringLiteral("tres"));
        QCOMPARE(notices[2][u"body"].toString(), QStringLiteral("<i>cuerpo</i>"));
        // Sent once the capabilities are known: the count below must still be 1, so the first
        // answer is kept and not asked for again.
        notifier.show(QStringLiteral("cuatro"), QString());
        QCOMPARE(bus.notices(4).size(), 4);
        QCOMPARE(bus.capabilityRequests(), 1);
    }

    // No service on the bus: the call returns before anything is known,
    // the failure arrives later and costs nothing else. A service that
    // starts afterwards gets the next notice.
    void noServiceCostsNothing()
    {
        NotificationBus bus;
        QVERIFY(!bus.address().isEmpty());
        DesktopNotifier notifier(from, connectTo(bus.address()));
        QSignalSpy dropped(&notifier, &DesktopNotifier::dropped);
        QSignalSpy shown(&notifier, &DesktopNotifier::shown);
        notifier.show(QStringLiteral("nadie"), QStringLiteral("escucha"));
        // The failure must not be emitted from inside show(); the wait below also needs a fresh
        // signal, and would time out on one already past.
        QVERIFY(dropped.isEmpty());
        QVERIFY(dropped.wait(10000));
        QVERIFY2(dropped.first().first().toString().contains(QStringLiteral("org.freedesktop.Notifications")),
            qPrintable(dropped.first().first().toString()));

        QVERIFY(bus.startService());
        notifier.show(QStringLiteral("ahora"), QStringLiteral("sí"));
        QVERIFY(shown.wait(10000));
        // Only the second notice arrives: the one dropped earlier is not kept and sent again when
        // a service appears.
        QCOMPARE(bus.notices(1).size(), 1);
        QCOMPARE(dropped.size(), 1);
    }

    // Nothing creates the socket "none" in the new directory, so the connection itself fails. The
    // notifier must still accept the notice and report the drop later, just as when only the
    // service is absent.
    void noBusAtAll()
    {
        QTemporaryDir dir;
        DesktopNotifier notifier(from, connectTo(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none"))));
        QSignalSpy dropped(&notifier, &DesktopNotifier::dropped);
        notifier.show(QStringLiteral("nadie"), QStringLiteral("escucha"));
        QVERIFY(dropped.isEmpty());
        QVERIFY(dropped.wait(10000));
    }
};

// The D-Bus replies and the waits need an event loop but no display, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"
