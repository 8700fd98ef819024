// The status line's words for each outcome, from a notifier talking to real
// local servers, without any window.
#include "TestSupport.h"

#include "ipwatch/IPLookup.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/WatchStatus.h"
#include "smtp/SMTPSocket.h"

#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {
// Every expected text counts on this reading: 14:05 gives «a las 14:05», and one day earlier gives
// the «15/12 14:05» of the last test.
const QDateTime kNow(QDate(2026, 12, 16), QTime(14, 5));
// The leading space is part of the text: the sentence built in outcome_data puts this right after
// the checked address with no separator of its own.
const QString kRetry = QStringLiteral(" Se volverá a intentar en la próxima comprobación.");
// The next steps the line starts with.
const QString kCheckPort = QStringLiteral("Comprueba el puerto en «Servidor SMTP» (ahora el 25): 465 para TLS desde el "
                                          "primer byte, 587 con STARTTLS; se escribe tras el nombre, como en "
                                          "«smtp.ejemplo.com:587».");
// Shared by the replies that mean "not now": the 421 greeting and the 454 to STARTTLS.
const QString kWait = QStringLiteral("No hace falta cambiar nada: los servidores suelen aceptarlo al cabo de un rato.");
// For a server that refuses STARTTLS for good (554). The 454 row differs only in the reply and
// gets kWait instead, so the pair fixes where the line between lasting and passing refusals runs.
const QString kTry465 = QStringLiteral("Prueba el puerto 465, con TLS desde el primer byte («smtp.ejemplo.com:465»), o "
                                       "pregunta a tu proveedor por su servidor de envío con cifrado.");
// Expected for both ways the server turns passwords down, at MAIL with 550 5.7.30 and at AUTH with
// 535 5.7.139. Only the sentence before it and the condition for trying again differ between them.
const QString kMicrosoftAccount = QStringLiteral("Elige «Cuenta Microsoft» en «Forma de acceso» (Edición → "
                                                 "Preferencias) e inicia sesión: Microsoft 365 ya no admite "
                                                 "contraseñas para enviar correo, solo el acceso con la cuenta.");
// A server "off the loopback", on an address of the test's own network namespace.
const QString kOffLoopback = QStringLiteral("198.51.100.25");

// A conversation for the scripted server: its greeting and EHLO reply
// (the capabilities offered), then what follows.
QByteArray conversation(const QByteArray& capabilities, const QByteArray& rest)
{
    // The parts are joined as they are, so capabilities and rest must each end in a newline. The
    // last capability has to be written "250 " and not "250-", since the space is what ends a
    // multi-line SMTP reply. The EHLO name is the loopback literal, which is why the row on
    // another address writes its own script.
    return "S: 220 prueba\n"
           "C: EHLO [127.0.0.1]\n"
        + capabilities + rest;
}
} // namespace

// Qt Test runs initTestCase first, then each data function and its test once per row, with cleanup
// after every run. The port, the encryption rules and the lookup command are set through static
// calls and outlive a test, so a test that depends on one of them has to set it, or rely on
// cleanup having put it back.
class TestWatchStatus : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // One page serves all tests and keeps what it last showed, so a test sets its content before
    // it runs a check.
    std::unique_ptr<AddressPage> page_;
    // Has to be made before outcome_data runs, because the rows copy its file paths.
    TestCertificate certificate_;
    // Counts up so that each aiosmtpd started by a row gets a directory of its own: mail1, mail2
    // and so on.
    int servers_ = 0;

    // The password is always «clave». A row makes the login succeed or fail by what it tells the
    // server to expect, not by changing these settings.
    static MailSettings settings(const QString& server = QStringLiteral("127.0.0.1"))
    {
        return localMailSettings(server, QStringLiteral("clave"));
    }

private slots:
    void initTestCase()
    {
        // The page file and the mail directories are placed under this directory, so nothing else
        // can go on without it.
        QVERIFY(dir_.isValid());
        QVERIFY(certificate_.make());
        page_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page.html")));
        QVERIFY(page_->started());
        // The command carries the page's port, so it can only be built once the page server is up.
        IPLookup::setCommandLineForTesting(localLookupCommand(page_->port()));
    }

    // Each row sets up one way a check can end and gives the whole line expected for it. The rows
    // are written out in full, so a changed word, a lost space or a different order of sentences
    // shows up as a failure.
    void outcome_data()
    {
        // What runs on the port: none, aiosmtpd, a faulty script, or the
        // scripted server (its script as the only option).
        QTest::addColumn<QString>("server");
        // Read according to the server column: command-line options for aiosmtpd and the faulty
        // server, the script's text for the scripted one, unused for none.
        QTest::addColumn<QStringList>("options");
        // What the user would have typed as the server. Its ending also decides in outcome whether
        // the row needs a private network.
        QTest::addColumn<QString>("serverField");
        QTest::addColumn<bool>("setUp");
        // Empty means the page answers with no content, which makes the lookup fail. Anything else
        // is wrapped in a line of HTML, so the address has to be picked out of it.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("status");
        // The encryption rules the server's port gets.
        QTest::addColumn<int>("security");

        // The names stand for the rules that go with a port number, not for the port in use: most
        // rows connect to whatever port the helper reports and get these rules imposed. They are
        // ints to fit the column and are cast back in outcome.
        const int port25 = int(smtp::Security::Opportunistic);
        const int port587 = int(smtp::Security::RequireStartTls);
        const int port465 = int(smtp::Security::Implicit);
        // The address was found even where the notice failed, so this part stands in the line for
        // a failed sending as well. A failed lookup has no such part.
        const QString checked = QStringLiteral("Comprobada a las 14:05: 203.0.113.20.");
        // What to do first, then the check, then what the notice waits for.
        const auto notSent = [&](const QString& sentence, const QString& nextStep, const QString& after) {
            // All four texts go in with a single arg call, so a percent sign inside one of them
            // would not be taken for a placeholder. There is no space between %3 and %4, so the
            // last text brings its own.
            return QStringLiteral("El aviso no salió: %1. %2 %3%4").arg(sentence, nextStep, checked, after);
        };
        // Starts with a space because it is always appended to the sentence about trying again.
        const auto replied = [](const QString& reply) { return QStringLiteral(" Respuesta del servidor: ") + reply; };
        // Ends with the option still waiting for its value. Each row appends the password the
        // server is to accept: «clave» matches the settings, «otra» does not.
        const QStringList login{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password")};
        const QStringList certificate{
            QStringLiteral("--cert"), certificate_.certFile(), QStringLiteral("--key"), certificate_.keyFile()};
        // The whole script travels as one list element, newlines included, and outcome writes that
        // first element to a file.
        const auto scripted = [](const QByteArray& script) { return QStringList{QString::fromUtf8(script)}; };
        // Closes the scripted conversations: after a refusal the client is still expected to take
        // its leave with QUIT, not just to drop the connection.
        const QByteArray quit("C: QUIT\nX:\n");
        QTest::newRow("sent") << "aiosmtpd" << (login + QStringList{QStringLiteral("clave")}) << "127.0.0.1" << true
                              << QByteArray("203.0.113.20")
                              << checked + " Último aviso a las 14:05 a ana@example.com, luis@example.org." << port25;
        // Fails before any mail is due, so no server is needed and the line has neither an address
        // nor a next step for the mail settings.
        QTest::newRow("check failed") << "none" << QStringList() << "127.0.0.1" << true << QByteArray()
                                      << "Comprobación fallida a las 14:05: el servicio de direcciones no respondió, "
                                         "o respondió con un error."
                                      << port25;
        QTest::newRow("not an address")
            << "none" << QStringList() << "127.0.0.1" << true << QByteArray("192.168.1.20")
            << "Comprobación fallida a las 14:05: la respuesta del servicio no es una dirección IP pública." << port25;
        // The check itself still counts and its address is shown. The advice to set up the mail
        // takes the place of «El aviso no salió», and no connection error is reported.
        QTest::newRow("not set up") << "none" << QStringList() << "smtp.example.com" << false
                                    << QByteArray("203.0.113.20")
                                    << QStringLiteral("Configura el correo en Edición → Preferencias. ") + checked
                                    << port25;
        // With no server, outcome points the channel at a port nobody listens on, so the
        // connection is refused at once and the advice is about the port.
        QTest::newRow("connection refused")
            << "none" << QStringList() << "127.0.0.1" << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor no acepta la conexión"), kCheckPort, kRetry) << port25;
        // The .invalid ending is reserved and never resolves. The name is repeated in the
        // sentence, and the advice turns to the name and the internet connection instead of the
        // port.
        QTest::newRow("unknown host") << "none" << QStringList() << "smtp.ejemplo.invalid" << true
                                      << QByteArray("203.0.113.20")
                                      << notSent(QStringLiteral("no se encuentra el servidor smtp.ejemplo.invalid"),
                                             QStringLiteral(
                                                 "Comprueba el nombre en «Servidor SMTP» y la conexión a internet."),
                                             kRetry)
                                      << port25;
        // The login would be accepted, but the certificate is one the test made itself. Even under
        // the opportunistic rules of port 25 a certificate that fails the check stops the message,
        // and the advice is about the name, not the password.
        QTest::newRow("untrusted certificate")
            << "aiosmtpd" << (login + QStringList{QStringLiteral("clave")} + certificate) << "127.0.0.1" << true
            << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el certificado del servidor no es válido para 127.0.0.1"),
                   QStringLiteral("Escribe en «Servidor SMTP» el nombre que da tu proveedor, el mismo que figura en "
                                  "su certificado, y no una dirección IP ni otro nombre del mismo equipo."),
                   kRetry)
            << port25;
        // The server refuses in its greeting and closes, before the client has said anything. The
        // code appears in the sentence and the full reply is quoted at the end.
        QTest::newRow("busy") << "faulty"
                              << QStringList{QStringLiteral("--fault"),
                                     QStringLiteral("greeting:say=421 4.3.2 not now+close")}
                              << "127.0.0.1" << true << QByteArray("203.0.113.20")
                              << notSent(QStringLiteral("el servidor está ocupado (421)"), kWait,
                                     kRetry + replied(QStringLiteral("421 4.3.2 not now")))
                              << port25;
        // Tried again at the next check, and said once.
        QTest::newRow("reply out of turn")
            << "faulty" << QStringList{QStringLiteral("--fault"), QStringLiteral("mail:say=354 adelante")}
            << "127.0.0.1" << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor respondió algo inesperado (354)"),
                   QStringLiteral("Si se repite, pregunta a tu proveedor de correo."),
                   kRetry + replied(QStringLiteral("354 adelante")))
            << port25;
        // The server expects «otra» and gets «clave». Repeating the same login would only fail
        // again, so the line promises no new attempt until the access settings change, where most
        // other failures end in kRetry.
        QTest::newRow("refused login")
            << "aiosmtpd" << (login + QStringList{QStringLiteral("otra")}) << "127.0.0.1" << true
            << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor rechazó el usuario o la contraseña"),
                   QStringLiteral("Comprueba «Usuario» y «Contraseña» en Edición → Preferencias. Muchos servicios de "
                                  "correo no aceptan por SMTP la contraseña de la cuenta: crea una contraseña de "
                                  "aplicación en sus ajustes de seguridad y escríbela en «Contraseña»."),
                   QStringLiteral(" No se volverá a intentar hasta que cambies el usuario, la contraseña o la forma "
                                  "de acceso.")
                       + replied(QStringLiteral("535 5.7.8 Authentication credentials invalid")))
            << port25;
        // Microsoft 365 with passwords turned off: no password helps, the
        // account's sign-in does.
        QTest::newRow("Microsoft, 550 5.7.30")
            << "faulty"
            << QStringList{QStringLiteral("--fault"),
                   QStringLiteral("mail:say=550 5.7.30 Basic authentication is not supported for Client Submission.")}
            << "127.0.0.1" << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor ya no acepta contraseñas (550 5.7.30)"), kMicrosoftAccount,
                   QStringLiteral(" No se volverá a intentar hasta que cambien los ajustes del correo o la dirección.")
                       + replied(
                           QStringLiteral("550 5.7.30 Basic authentication is not supported for Client Submission.")))
            << port25;
        // The refusal comes at the login, so the line waits for a change of user, password or form
        // of access. The 550 row is refused later, at MAIL, and waits for a change in the mail
        // settings or the address. The client is expected to reset the session and quit after it.
        QTest::newRow("Microsoft, 535 5.7.139")
            << "scripted"
            << scripted(conversation("S: 250-hola\nS: 250 AUTH PLAIN\n",
                   "C: AUTH PLAIN AHZpZ2lhAGNsYXZl\n"
                   "S: 535 5.7.139 Authentication unsuccessful, basic authentication is disabled.\n"
                   "C: RSET\nS: 250 2.0.0 reset\n"
                       + quit))
            << "127.0.0.1" << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor ya no acepta contraseñas (535 5.7.139)"), kMicrosoftAccount,
                   QStringLiteral(" No se volverá a intentar hasta que cambies el usuario, la contraseña o la forma "
                                  "de acceso.")
                       + replied(QStringLiteral(
                           "535 5.7.139 Authentication unsuccessful, basic authentication is disabled.")))
            << port25;
        // The port does not match the encryption the server speaks: each
        // way, the advice names the other port. On the ports themselves,
        // in the test's own network.
        QTest::newRow("TLS from the first byte on 587")
            << "aiosmtpd"
            << (login
                   + QStringList{QStringLiteral("clave"), QStringLiteral("--implicit-tls"), QStringLiteral("--port"),
                       QStringLiteral("587")}
                   + certificate)
            << "127.0.0.1:587" << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor no responde"),
                   QStringLiteral("Comprueba el puerto en «Servidor SMTP»: con el 587 se empieza sin cifrado y se pide "
                                  "STARTTLS; si el servidor usa TLS desde el primer byte, escribe el 465, como en "
                                  "«smtp.ejemplo.com:465»."),
                   kRetry)
            << port587;
        // The reverse mismatch: the client opens with a TLS handshake and the server answers in
        // plain SMTP. That fails as an encryption error, unlike the row above, where both sides
        // wait in silence and the reply runs out of time.
        QTest::newRow("no TLS on 465")
            << "aiosmtpd"
            << (login + QStringList{QStringLiteral("clave"), QStringLiteral("--port"), QStringLiteral("465")})
            << "127.0.0.1:465" << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("no se pudo cifrar la conexión con el servidor (TLS)"),
                   QStringLiteral("Comprueba el puerto en «Servidor SMTP»: el 465 es para servidores que usan TLS "
                                  "desde el primer byte; si el tuyo empieza sin cifrado y ofrece STARTTLS, escribe el "
                                  "587, como en «smtp.ejemplo.com:587»."),
                   kRetry)
            << port465;
        // What stopped the message, where encryption did.
        QTest::newRow("submission port, no STARTTLS")
            << "scripted" << scripted(conversation("S: 250-hola\nS: 250 AUTH PLAIN\n", quit)) << "127.0.0.1" << true
            << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor no ofrece cifrado (STARTTLS), y este puerto no se usa sin él"),
                   QStringLiteral("Si el servidor usa TLS desde el primer byte, su puerto es el 465 "
                                  "(«smtp.ejemplo.com:465»); el 25 es para servidores sin cifrado de tu red local."),
                   kRetry)
            << port587;
        // The server announces STARTTLS and then refuses it with a 5xx reply. Under the rules of
        // port 587 the client may not go on in plain text, so it quits without sending a login or
        // a message.
        QTest::newRow("STARTTLS refused")
            << "scripted"
            << scripted(conversation("S: 250-hola\nS: 250 STARTTLS\n", "C: STARTTLS\nS: 554 5.7.3 no hay TLS\n" + quit))
            << "127.0.0.1" << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor rechazó el cifrado (STARTTLS) con 554"), kTry465,
                   kRetry + replied(QStringLiteral("554 5.7.3 no hay TLS")))
            << port587;
        // The same conversation with 454 for 554. The 4xx reply makes the refusal a passing one,
        // so the sentence says «por ahora» and the advice is to wait.
        QTest::newRow("STARTTLS refused for now")
            << "scripted"
            << scripted(conversation("S: 250-hola\nS: 250 STARTTLS\n", "C: STARTTLS\nS: 454 4.7.0 luego\n" + quit))
            << "127.0.0.1" << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor rechazó el cifrado por ahora (454)"), kWait,
                   kRetry + replied(QStringLiteral("454 4.7.0 luego")))
            << port587;
        // Here the rules are those of port 25, which would allow plain text, so it is the password
        // that stops the message. The script has no AUTH line: the client must quit right after
        // EHLO. On the loopback the same lack of encryption does not hold the login back, as the
        // Microsoft 535 row shows.
        QTest::newRow("password without encryption, off the loopback")
            << "scripted"
            << scripted(
                   QByteArray("S: 220 prueba\nC: EHLO [198.51.100.25]\nS: 250-hola\nS: 250 AUTH PLAIN LOGIN\n") + quit)
            << kOffLoopback << true << QByteArray("203.0.113.20")
            << notSent(QStringLiteral("el servidor pide usuario y contraseña pero no ofrece cifrado (STARTTLS), y la "
                                      "contraseña no se envía sin él"),
                   QStringLiteral("Usa el puerto de envío cifrado de tu proveedor (587 con STARTTLS o 465, como en "
                                  "«smtp.ejemplo.com:587»); si este servidor no necesita contraseña, deja «Usuario» "
                                  "vacío."),
                   kRetry)
            << port25;
    }

    // Starts the row's server, puts its address on the page, runs one check and compares the line
    // with the expected text. The row's port and encryption rules have to be in place before the
    // check, and the server has to stay alive until it is over.
    void outcome()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, options);
        QFETCH(QString, serverField);
        QFETCH(bool, setUp);
        QFETCH(QByteArray, page);
        QFETCH(QString, status);
        QFETCH(int, security);
        const bool privateNetwork = qEnvironmentVariableIsSet("LUNETRA_PRIVATE_NETWORK");
        // Sent to a real resolver the lookup would leave this machine, so the row only runs where
        // the test has its own network.
        if (serverField.endsWith(QLatin1String(".invalid")) && !privateNetwork)
            QSKIP("a name lookup here could reach the configured resolver; needs a network namespace");
        // These rows need the real port numbers, because the advice names the port written in the
        // server field.
        const bool ownPort = serverField.endsWith(QLatin1String(":587")) || serverField.endsWith(QLatin1String(":465"));
        if (ownPort && !privateNetwork)
            QSKIP("the submission ports themselves need a network namespace of the test's own");
        // The address has to exist on the loopback device before the scripted server below is told
        // to listen on it.
        if (serverField == kOffLoopback) {
            if (!privateNetwork)
                QSKIP("an address off the loopback needs a network namespace of the test's own");
            // Inside the namespace: nothing of this machine's network is touched.
            QProcess::execute(QStringLiteral("ip"),
                {QStringLiteral("addr"), QStringLiteral("add"), kOffLoopback + QStringLiteral("/32"),
                    QStringLiteral("dev"), QStringLiteral("lo")});
        }

        // At most one of the two servers is started. They and the script are declared out here,
        // not inside the branches, so that they last through the check and the wait for the
        // script's end.
        std::unique_ptr<MailServer> mail;
        std::unique_ptr<HelperServer> helper;
        QTemporaryFile script;
        if (server == QLatin1String("aiosmtpd")) {
            mail = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail%1").arg(++servers_)), options);
            QVERIFY(mail->started());
            // A row that writes its port in the server field passes 0 here, so that the override
            // does not carry the server's port.
            SmtpChannel::setPortForTesting(ownPort ? 0 : mail->port());
        } else if (server == QLatin1String("faulty")) {
            helper = std::make_unique<HelperServer>(QStringLiteral("faulty_smtp_server.py"), options);
            QVERIFY(helper->started());
            SmtpChannel::setPortForTesting(helper->port());
        } else if (server == QLatin1String("scripted")) {
            // Closing writes the buffered text out, so the helper finds the whole script when it
            // opens the file by name. The file itself remains until the object is destroyed at the
            // end of the test.
            QVERIFY(script.open());
            script.write(options.first().toUtf8());
            script.close();
            QStringList arguments{script.fileName()};
            // The script names this address in its EHLO line, so the server must be reached there
            // and not on the loopback.
            if (serverField == kOffLoopback)
                arguments << QStringLiteral("--host") << kOffLoopback;
            helper = std::make_unique<HelperServer>(QStringLiteral("scripted_smtp_server.py"), arguments);
            QVERIFY(helper->started());
            SmtpChannel::setPortForTesting(helper->port());
        } else {
            SmtpChannel::setPortForTesting(unusedLocalPort());
        }
        // Static state that would carry over into the next test; cleanup puts it back.
        SMTPSocket::setSecurityForTesting(smtp::Security(security));
        // An empty row value must stay empty: wrapped in the paragraph it would be a page without
        // an address, which is another kind of failure.
        QVERIFY(page_->showBytes(page.isEmpty() ? QByteArray() : "<p>Tu IP: " + page + "</p>\n"));

        WatchUnderTest watch;
        // A server that waits for the client's TLS says nothing at all: the
        // client's bound for a reply ends it, sooner here.
        if (options.contains(QLatin1String("--implicit-tls")) && security != int(smtp::Security::Implicit))
            watch.socket.setNoReplyTimeout(2000);
        watch.notifier.setLastAddress(QStringLiteral("203.0.113.7"));
        // Created before the check so that it follows the notifier from the start, and after the
        // watch so that it is destroyed first, while the notifier it points to still exists.
        WatchStatus line(&watch.notifier);
        line.setClock([] { return kNow; });
        QSignalSpy changed(&line, &WatchStatus::changed);
        MailSettings mailSettings = settings(serverField);
        mailSettings.setUp = setUp;
        // True means that the check ran to its end, not that it went well: the rows with a failed
        // lookup or an unsent notice pass here too.
        QVERIFY(watch.check(mailSettings));
        QCOMPARE(line.text(), status);
        QVERIFY(!changed.isEmpty());
        // The line may change more than once during a check. What counts is that the last signal
        // carries the same text as text() gives afterwards, since a listener only has the signal
        // to go by.
        QCOMPARE(changed.last().at(0).toString(), status);
        // The right status alone does not prove the right conversation. The helper's DONE does,
        // and its output is gathered over several reads because it can arrive in pieces. If it
        // never comes, what was gathered is printed.
        if (server == QLatin1String("scripted")) {
            QByteArray said;
            QVERIFY2(QTest::qWaitFor([&] { return (said += helper->readOutput()).contains("DONE"); }, 10000),
                said.constData());
        }
    }

    // Runs after each row, also after one that failed or was skipped, so later tests that never
    // set the rules start from the opportunistic ones.
    void cleanup() { SMTPSocket::setSecurityForTesting(smtp::Security::Opportunistic); }

    // The line names what the saved settings still lack, as the
    // Preferences window's labels say, until they are set up.
    void notSetUpNamesWhatIsMissing_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("status");
        // Three missing settings take the plural «faltan», with a comma and then «y» before the
        // last. The rows with one missing take «falta».
        QTest::newRow("nothing") << QString() << QString() << QString()
                                 << QStringLiteral("Configura el correo en Edición → Preferencias; faltan el servidor "
                                                   "(«Servidor SMTP»), el remitente («Remitente») y el destinatario "
                                                   "(«Mandar email a»).");
        QTest::newRow("the server") << QString() << "yo@proveedor.test"
                                    << "ana@example.com"
                                    << QStringLiteral("Configura el correo en Edición → Preferencias; falta el "
                                                      "servidor («Servidor SMTP»).");
        // Two spaces are not an empty string, yet they count as no recipient.
        QTest::newRow("the recipient, blank") << "smtp.proveedor.test"
                                              << "yo@proveedor.test"
                                              << "  "
                                              << QStringLiteral("Configura el correo en Edición → Preferencias; "
                                                                "falta el destinatario («Mandar email a»).");
        // With everything filled in and no check made yet there is nothing to say, so the line is
        // empty.
        QTest::newRow("set up") << "smtp.proveedor.test"
                                << "yo@proveedor.test"
                                << "ana@example.com" << QString();
    }

    // No check is run and no server is needed: handing the settings to the line is enough to
    // produce the text.
    void notSetUpNamesWhatIsMissing()
    {
        QFETCH(QString, server);
        QFETCH(QString, sender);
        QFETCH(QString, recipient);
        QFETCH(QString, status);
        WatchUnderTest watch;
        WatchStatus line(&watch.notifier);
        MailSettings mail;
        mail.server = server;
        mail.sender = sender;
        mail.recipient = recipient;
        // Taken from the expected text so that the two cannot disagree: only the row expecting an
        // empty line counts as set up.
        mail.setUp = status.isEmpty();
        line.setMailSetUp(mail);
        QCOMPARE(line.text(), status);
    }

    // What the SMTP client says in English for itself reaches the user in
    // Spanish; a library's words stay, as the quoted detail only.
    void detailsInTheUsersWords_data()
    {
        // Kind and cause are carried as ints and cast back in the test, as with the encryption
        // rules in outcome_data.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("said"); // the whole message after "La prueba no salió"
        using Kind = smtp::Failure::Kind;
        using Cause = smtp::Failure::Cause;
        // The number has to be picked out of the English detail: 99999, above the limit of 65535,
        // reappears inside the Spanish sentence, and no technical detail is quoted.
        QTest::newRow("a port out of range")
            << int(Kind::InvalidSetting) << int(Cause::None) << "invalid port \"99999\""
            << QStringLiteral(": el puerto «99999» de «Servidor SMTP» no es válido: tiene que ser un número del 1 "
                              "al 65535.\nEscribe el puerto tras el nombre del servidor: 587 con STARTTLS o 465 "
                              "para TLS desde el primer byte, como en «smtp.ejemplo.com:587»; sin puerto se usa el "
                              "25.");
        // The English detail becomes part of the sentence. The advice speaks of 465 because every
        // row here fails on a host written with that port.
        QTest::newRow("a reply past the reader's bounds")
            << int(Kind::NotSmtp) << int(Cause::None) << "reply longer than the reader's bounds"
            << QStringLiteral(": el servidor no responde como un servidor de correo: envió una respuesta demasiado "
                              "larga.\nAsegúrate de que «Servidor SMTP» es el servidor de envío (SMTP) de tu "
                              "proveedor. Comprueba el puerto en «Servidor SMTP»: el 465 es para servidores que usan "
                              "TLS desde el primer byte; si el tuyo empieza sin cifrado y ofrece STARTTLS, escribe "
                              "el 587, como en «smtp.ejemplo.com:587».");
        // The cause picks the sentence about the port, and the English detail is still given, but
        // translated, as «Detalle técnico».
        QTest::newRow("no STARTTLS on a submission port")
            << int(Kind::NoEncryption) << int(Cause::PortNeedsTls) << "the server offers no STARTTLS"
            << QStringLiteral(": el servidor no ofrece cifrado (STARTTLS), y este puerto no se usa sin él.\nDetalle "
                              "técnico: el servidor no anuncia STARTTLS\nSi el servidor usa TLS desde el primer "
                              "byte, su puerto es el 465 («smtp.ejemplo.com:465»); el 25 es para servidores sin "
                              "cifrado de tu red local.");
        // The cause outweighs the kind: a connection lost during the TLS handshake is told as
        // failed encryption, not as a lost connection. The library's text passes through
        // unchanged.
        QTest::newRow("a TLS library's words")
            << int(Kind::ConnectionLost) << int(Cause::TlsHandshake)
            << "error:0A00010B:SSL routines::wrong version number"
            << QStringLiteral(": no se pudo cifrar la conexión con el servidor (TLS).\nDetalle técnico: "
                              "error:0A00010B:SSL routines::wrong version number\nComprueba el puerto en «Servidor "
                              "SMTP»: el 465 es para servidores que usan TLS desde el primer byte; si el tuyo "
                              "empieza sin cifrado y ofrece STARTTLS, escribe el 587, como en "
                              "«smtp.ejemplo.com:587».");
    }

    // Builds the failure by hand and asks only for its wording, so no server, page or watch takes
    // part.
    void detailsInTheUsersWords()
    {
        QFETCH(int, kind);
        QFETCH(int, cause);
        QFETCH(QString, detail);
        QFETCH(QString, said);
        smtp::Failure failure;
        failure.kind = smtp::Failure::Kind(kind);
        failure.cause = smtp::Failure::Cause(cause);
        // The port is part of the host text, and the advice about 465 in the expected messages
        // depends on it.
        failure.host = QStringLiteral("smtp.proveedor.test:465");
        failure.detail = detail;
        QCOMPARE(failureMessage(failure).text(QStringLiteral("La prueba no salió")),
            QStringLiteral("La prueba no salió") + said);
    }

    // Someone who never signed in is told once where to sign in, and
    // never to sign in "again".
    void signInForTheFirstTime()
    {
        // No last address is set on this watch, so the first one found already calls for a notice,
        // and the missing sign-in comes to light.
        QVERIFY(page_->showAddress("203.0.113.22"));
        WatchUnderTest watch;
        WatchStatus line(&watch.notifier);
        line.setClock([] { return kNow; });
        MailSettings account = settings();
        account.signIn = SignIn::MicrosoftAccount;
        account.provider = QStringLiteral("Microsoft");
        account.tokenServer = account.server;
        // Leaves no password at all, which is not the same as an empty one: there is nothing to
        // log in with.
        account.password.reset();
        // Goes together with the problem text below. The line keeps only the first half of that
        // text, up to the colon, and puts its own advice with the button's name after it, so the
        // user reads where to sign in once and not twice.
        account.signInNeeded = true;
        account.passwordProblem = QStringLiteral("No hay ninguna sesión iniciada con la cuenta de Microsoft: inicia "
                                                 "sesión en Edición → Preferencias.");
        // No mail server is started for this test. The expected line speaks of the sign-in and not
        // of a connection, so the problem has to be reported before one matters.
        QVERIFY(watch.check(account));
        QCOMPARE(line.text(),
            QStringLiteral("El aviso no salió: no hay ninguna sesión iniciada con la cuenta de Microsoft. Pulsa "
                           "«Iniciar sesión…» en Edición → Preferencias. Comprobada a las 14:05: 203.0.113.22."));
    }

    // A notice from an earlier day names its day; the failure of a later
    // check keeps saying when the last notice went out.
    void olderTimesNameTheirDay()
    {
        // User and password match what settings() sends, so the first check really delivers a
        // notice.
        auto mail = std::make_unique<MailServer>(dir_.filePath(QStringLiteral("mail-day")),
            QStringList{QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                QStringLiteral("clave")});
        QVERIFY(mail->started());
        SmtpChannel::setPortForTesting(mail->port());
        QVERIFY(page_->showAddress("203.0.113.21"));
        WatchUnderTest watch;
        WatchStatus line(&watch.notifier);
        // Starts on 15 December at 14:05. The clock captures the variable by reference, so
        // assigning to it later moves the line's time without setting a new clock.
        QDateTime now = kNow.addDays(-1);
        line.setClock([&now] { return now; });
        QVERIFY(watch.check(settings()));
        // Moved on between the two checks: the notice keeps the time it went out, and the failure
        // gets the new one.
        now = kNow;
        // An empty page makes the second lookup fail, so no new notice can replace the time of the
        // first.
        QVERIFY(page_->showBytes(QByteArray()));
        QVERIFY(watch.check(settings()));
        // The same 14:05 is written in two ways: the failure is from the current day and shows
        // only the time, the notice is a day old and gets «15/12» before it.
        QCOMPARE(line.text(),
            QString::fromUtf8("Comprobación fallida a las 14:05: el servicio de direcciones no respondió, o respondió con un error. "
                              "Último aviso el 15/12 14:05 a ana@example.com, luis@example.org."));
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestWatchStatus)
#include "tst_watch_status.moc"
