// Many ticks of the main window in one process, the address alternating on a
// local page, each change mailed to a local server through the settings of
// the Preferences window (read from the file under XDG_CONFIG_HOME). The page
// is asked as two services, as the default list would be: each change is
// confirmed by the second answer of the same tick.
// Waits for each send to end before the next tick. Prints key=value lines:
// ticks, delivered, errors, server_errors, rss_kib_before and rss_kib_after
// (resident memory after the warm-up ticks and after the last tick),
// hwm_kib and median_tick_us.
//   usage: bench_soak PAGE_FILE PAGE_PORT SMTP_PORT TICKS WARMUP
#include "app/App.h"
#include "app/WindowIP.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "menus/MenuBar1.h"
#include "smtp/SMTPSocket.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

long statusKib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool writePage(const QString& path, const char* address)
{
    QFile page(path);
    if (!page.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    page.write(QByteArray("<html><head><title>Current IP Check</title></head><body>Current IP Address: ") + address
        + "</body></html>\n");
    return page.flush();
}

// The Preferences window warns in a box when there is no secure store; the
// box would stay open for the whole run.
void closeMessageBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            box->close();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PAGE_FILE PAGE_PORT SMTP_PORT TICKS WARMUP\n", argv[0]);
        return 2;
    }
    const QString pageFile = QString::fromUtf8(argv[1]);
    const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(argv[2]);
    IPLookup::setUrlsForTesting({page + "a", page + "b"});
    SmtpChannel::setPortForTesting(std::atoi(argv[3]));
    // The sink on a port the system picks stands for a relay on port 25.
    SMTPSocket::setSecurityForTesting(smtp::Security::Opportunistic);
    const int ticks = std::atoi(argv[4]);
    const int warmup = std::atoi(argv[5]);

    App app(argc, argv);
    MenuBar1::instance();
    WindowIP* window = SharedInstance<WindowIP>::get();
    SMTPSocket* socket = window->Socket1();
    socket->setNoReplyTimeout(20000);

    int delivered = 0, errors = 0, serverErrors = 0;
    bool ended = false;
    QObject::connect(socket, &SMTPSocket::MessageSent, socket, [&](EmailMessagePtr) { ++delivered; });
    QObject::connect(socket, &SMTPSocket::MailSent, socket, [&] { ended = true; });
    QObject::connect(socket, &SMTPSocket::Error, socket, [&] {
        ended = true;
        ++errors;
    });
    QObject::connect(
        socket, &SMTPSocket::ServerError, socket, [&](int, const QString&, EmailMessagePtr) { ++serverErrors; });
    QTimer guard; // wakes the wait below now and then
    guard.start(1000);

    static const char* const addresses[] = {"203.0.113.1", "203.0.113.2"};
    long rssBefore = 0;
    std::vector<long long> tickUs;
    tickUs.reserve(std::size_t(ticks));
    for (int i = 0; i < warmup + ticks; ++i) {
        if (i == warmup)
            rssBefore = statusKib("VmRSS:");
        if (!writePage(pageFile, addresses[i % 2])) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
        ended = false;
        const auto start = std::chrono::steady_clock::now();
        window->Timer1_Action();
        while (!ended || socket->isConnected())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (i >= warmup)
            tickUs.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                    .count());
        QCoreApplication::processEvents();
        closeMessageBoxes();
    }
    // Lets the last connection object and closed boxes go before measuring.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    const long rssAfter = statusKib("VmRSS:");

    std::sort(tickUs.begin(), tickUs.end());
    std::printf("ticks=%d\ndelivered=%d\nerrors=%d\nserver_errors=%d\nqueued=%lld\n", warmup + ticks, delivered, errors,
        serverErrors, static_cast<long long>(socket->Messages.size()));
    std::printf("rss_kib_before=%ld\nrss_kib_after=%ld\nhwm_kib=%ld\nmedian_tick_us=%lld\n", rssBefore, rssAfter,
        statusKib("VmHWM:"), tickUs.empty() ? 0LL : tickUs[tickUs.size() / 2]);
    std::fflush(stdout);
    return 0;
}
