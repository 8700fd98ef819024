// The SMTP client in process, as a worker the driver takes turns with: for
// each line "N" read on standard input it opens one connection to
// 127.0.0.1:PORT, authenticates with AUTH LOGIN, delivers N messages and
// waits for the connection to be closed, then prints the time it took and
// the CPU time this process used meanwhile, both in nanoseconds (or
// "ERROR ...").
// With "implicit" or "starttls" and the authority's certificate file, the
// connection uses that TLS, as on ports 465 and 587.
//   usage: bench_smtp PORT USER PASSWORD [plain|implicit|starttls CAFILE]
#include "ipwatch/NotificationMessage.h"
#include "smtp/SMTPSocket.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <ctime>

namespace {

long long cpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

EmailMessagePtr notification(int n)
{
    MailSettings settings;
    settings.sender = QStringLiteral("Lunetra <from@example.org>");
    settings.subject = QStringLiteral("La IP de bench es: %1").arg(n);
    settings.recipient = QStringLiteral("to@example.org");
    settings.copyRecipient = QStringLiteral("cc@example.org");
    return notificationMessage(QStringLiteral("203.0.113.8"), settings);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: %s PORT USER PASSWORD [plain|implicit|starttls CAFILE]\n", argv[0]);
        return 2;
    }
    // The sink listens on a port the system picks: give it the rules of
    // the port it stands for.
    const std::string mode = argc == 6 ? argv[4] : "plain";
    SMTPSocket::setSecurityForTesting(mode == "implicit" ? smtp::Security::Implicit
            : mode == "starttls"                         ? smtp::Security::RequireStartTls
                                                         : smtp::Security::Opportunistic);
    if (argc == 6)
        SMTPSocket::setExtraCaCertificatesForTesting(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[5])));
    SMTPSocket socket;
    socket.Address = QStringLiteral("127.0.0.1");
    socket.Port = std::atoi(argv[1]);
    socket.Username = QString::fromUtf8(argv[2]);
    socket.Password = QString::fromUtf8(argv[3]);
    socket.setNoReplyTimeout(20000);

    int sent = 0;
    bool ended = false;
    bool failed = false;
    QObject::connect(&socket, &SMTPSocket::MessageSent, &socket, [&](EmailMessagePtr) { ++sent; });
    QObject::connect(&socket, &SMTPSocket::MailSent, &socket, [&] { ended = true; });
    QObject::connect(&socket, &SMTPSocket::Error, &socket, [&] { ended = failed = true; });
    QObject::connect(
        &socket, &SMTPSocket::ServerError, &socket, [&](int, const QString&, EmailMessagePtr) { failed = true; });
    // Wakes the loop below now and then, so a lost wake-up cannot hang it.
    QTimer guard;
    guard.start(1000);

    std::string line;
    while (std::getline(std::cin, line)) {
        const int count = std::stoi(line);
        sent = 0;
        ended = failed = false;
        const auto start = std::chrono::steady_clock::now();
        const long long cpuStart = cpuNs();
        for (int i = 0; i < count; ++i)
            socket.Messages.append(notification(i));
        socket.SendMail();
        while (!ended || socket.isConnected())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto ns
            = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        const long long cpu = cpuNs() - cpuStart;
        // The connection object goes at the next turn of the loop.
        QCoreApplication::processEvents();
        if (failed || sent != count)
            std::printf("ERROR sent %d of %d\n", sent, count);
        else
            std::printf("%lld %lld\n", static_cast<long long>(ns), cpu);
        std::fflush(stdout);
    }
    return 0;
}
