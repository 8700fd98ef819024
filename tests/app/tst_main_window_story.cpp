// What the main window's field and status line, the history and the
// desktop's notifications say at the ordinary moments of a day. Each row is
// one run of the program: a watch of its own over a state folder of its
// own (so a row can start with an address notified by an earlier run), the
// main window over it, real address pages on the loopback interface and a
// real SMTP server; each step is what the pages say, then a check (the
// first one at start, the others by "Refrescar").
#include "WindowTestSupport.h"

#include "app/StatusLine.h"
#include "app/WindowIP.h"
#include "ipwatch/History.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/NotifiedAddressFile.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/Watch.h"
#include "ipwatch/WatchStatus.h"

#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

struct Step {
    // What both pages show; empty: they answer with nothing.
    QByteArray page = {};
    // The main window opens at this step (until then it is closed, as when
    // the program watches from the tray).
    bool openWindow = false;
    QString field = {};
    QString status = {};
    // The lines the step added to the history: kind, a tab, the text.
    QStringList history = {};
    // The desktop's notifications: summary, and "(crítica)" when critical.
    QStringList notices = {};
    // A box of a refused log-in opened at this step.
    bool refusalBox = false;
    // The step checks the address (else it only opens the window).
    bool check = true;
};

const QString kRecipients = QStringLiteral("ana@example.com, luis@example.org");
const QString kBothPages = QStringLiteral("127.0.0.1 y 127.0.0.2");
const QString kRefused = QStringLiteral("el servidor rechazó el usuario o la contraseña");
const QString kReply = QStringLiteral("535 5.7.8 Authentication credentials invalid");
const QString kMissing = QStringLiteral("faltan el servidor («Servidor SMTP»), el remitente («Remitente») y el "
                                        "destinatario («Mandar email a»)");

QString checked(const QString& address, const QString& pages = kBothPages)
{
    return QStringLiteral("Comprobada a las 14:05 con %1: %2.").arg(pages, address);
}
QString changed(const QString& address) { return QStringLiteral("cambio\t%1 (según %2)").arg(address, kBothPages); }
QString sent(const QString& address) { return QStringLiteral("enviado\t%1 a %2").arg(address, kRecipients); }
QString lastNotice() { return QStringLiteral(" Último aviso a las 14:05 a %1.").arg(kRecipients); }
// The status line after a refused log-in: what to do first.
QString refusedStatus(const QString& address)
{
    return QStringLiteral("El aviso no salió: %1. Comprueba «Usuario» y «Contraseña» en Edición → Preferencias. "
                          "Muchos servicios de correo no aceptan por SMTP la contraseña de la cuenta: crea una "
                          "contraseña de aplicación en sus ajustes de seguridad y escríbela en «Contraseña». ")
               .arg(kRefused)
        + checked(address)
        + QStringLiteral(" No se volverá a intentar hasta que cambies el usuario, la contraseña o la forma de "
                         "acceso. Respuesta del servidor: ")
        + kReply;
}
QString notSentForRefusal(const QString& address)
{
    return QStringLiteral("no enviado\t%1: %2 («%3»)").arg(address, kRefused, kReply);
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestMainWindowStory : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<AddressPage> first_;
    std::unique_ptr<AddressPage> second_;
    int rows_ = 0;
    QStringList notices_;

    bool showPages(const QByteArray& address)
    {
        const QByteArray page = address.isEmpty() ? QByteArray() : "<p>Tu IP: " + address + "</p>\n";
        return first_->showBytes(page) && second_->showBytes(page);
    }

    // Lines of the history file after the first `from`, oldest first, without their time.
    static QStringList historySince(const QString& path, qsizetype from)
    {
        QStringList lines = History(path).linesNewestFirst();
        std::reverse(lines.begin(), lines.end());
        QStringList out;
        for (const QString& line : lines.mid(from))
            out << line.section(u'\t', 1);
        return out;
    }

private slots:
    void initTestCase()
    {
        // Two services on two loopback addresses: a new address is
        // confirmed by the second at once, as with the real list.
        first_ = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page1.html")));
        second_
            = std::make_unique<AddressPage>(dir_.filePath(QStringLiteral("page2.html")), QStringLiteral("127.0.0.2"));
        QVERIFY(first_->started() && second_->started());
        IPLookup::setUrlsForTesting({first_->url(), second_->url()});
        App::instance()->setAlertSinkForTesting([this](const QString& summary, const QString&, bool critical) {
            notices_ << summary + (critical ? QStringLiteral(" (crítica)") : QString());
        });
    }

    void aDay_data()
    {
        QTest::addColumn<QByteArray>("kept"); // the address an earlier run notified; empty: none
        QTest::addColumn<QString>("mail"); // "acepta", "rechaza" (the log-in) or "sin configurar"
        QTest::addColumn<QList<Step>>("steps");
        const QString a = QStringLiteral("203.0.113.7");
        const QString b = QStringLiteral("203.0.113.8");
        const QString c = QStringLiteral("203.0.113.9");
        const QString d = QStringLiteral("203.0.113.10");

        // The first address ever seen is no change: the notice says what it is.
        QTest::newRow("first run") << QByteArray() << "acepta"
                                   << QList<Step>{{.page = a.toUtf8(),
                                          .openWindow = true,
                                          .field = a,
                                          .status = checked(a) + lastNotice(),
                                          .history = {changed(a), sent(a)},
                                          .notices = {QStringLiteral("Tu IP pública es %1").arg(a)}}};
        // Every morning's log-in: the field shows the address at once and
        // after "Refrescar"; nothing is news.
        const QString sameStatus = checked(a, QStringLiteral("127.0.0.1"));
        QTest::newRow("same as kept") << a.toUtf8() << "acepta"
                                      << QList<Step>{
                                             {.page = a.toUtf8(), .openWindow = true, .field = a, .status = sameStatus},
                                             {.page = a.toUtf8(), .field = a, .status = sameStatus}};
        QTest::newRow("changed") << a.toUtf8() << "acepta"
                                 << QList<Step>{{.page = b.toUtf8(),
                                        .openWindow = true,
                                        .field = b,
                                        .status = checked(b) + lastNotice(),
                                        .history = {changed(b), sent(b)},
                                        .notices = {QStringLiteral("Tu IP pública cambió a %1").arg(b)}}};
        QTest::newRow("failed check after a success")
            << a.toUtf8() << "acepta"
            << QList<Step>{{.page = a.toUtf8(), .openWindow = true, .field = a, .status = sameStatus},
                   {.page = QByteArray(),
                       .field = a,
                       .status = QStringLiteral("Comprobación fallida a las 14:05: ningún servicio de direcciones "
                                                "respondió, o todos respondieron con un error."),
                       .history = {QStringLiteral("servicio\t127.0.0.1 no respondió, o respondió con un error; "
                                                  "127.0.0.2 no respondió, o respondió con un error"),
                           QStringLiteral("fallo\tningún servicio de direcciones respondió, o todos respondieron "
                                          "con un error")}}};
        // With the window on screen the refusal is its box; the changes
        // after it are not mailed, and the history says so of each.
        const QString refusedLine = QStringLiteral("rechazado\t%1: %2 («%3»)").arg(b, kRefused, kReply);
        QTest::newRow("refused login then two changes") << a.toUtf8() << "rechaza"
                                                        << QList<Step>{{.page = b.toUtf8(),
                                                                           .openWindow = true,
                                                                           .field = b,
                                                                           .status = refusedStatus(b),
                                                                           .history = {changed(b), refusedLine},
                                                                           .refusalBox = true},
                                                               {.page = c.toUtf8(),
                                                                   .field = c,
                                                                   .status = refusedStatus(c),
                                                                   .history = {changed(c), notSentForRefusal(c)}},
                                                               {.page = d.toUtf8(),
                                                                   .field = d,
                                                                   .status = refusedStatus(d),
                                                                   .history = {changed(d), notSentForRefusal(d)}}};
        // With the window closed it is a critical notification, and the box
        // waits for the window.
        QTest::newRow("refused login, the window closed")
            << a.toUtf8() << "rechaza"
            << QList<Step>{{.page = b.toUtf8(),
                               .field = b,
                               .status = refusedStatus(b),
                               .history = {changed(b), refusedLine},
                               .notices = {QStringLiteral("El aviso de la IP %1 no salió (crítica)").arg(b)}},
                   {.openWindow = true, .field = b, .status = refusedStatus(b), .refusalBox = true, .check = false}};
        // One line and one notification, at normal urgency, however often
        // the settings and the password report; a later change is a line
        // of its own and no second notification.
        const auto notSetUp = [](const QString& address) {
            return QStringLiteral("Configura el correo en Edición → Preferencias; %1. ").arg(kMissing)
                + checked(address);
        };
        const auto notSetUpLine = [](const QString& address) {
            return QStringLiteral("no enviado\t%1: el correo no está configurado; %2").arg(address, kMissing);
        };
        QTest::newRow("mail not set up")
            << QByteArray() << "sin configurar"
            << QList<Step>{{.page = a.toUtf8(),
                               .openWindow = true,
                               .field = a,
                               .status = notSetUp(a),
                               .history = {changed(a), notSetUpLine(a)},
                               .notices = {QStringLiteral("El correo no está configurado")}},
                   {.page = b.toUtf8(), .field = b, .status = notSetUp(b), .history = {changed(b), notSetUpLine(b)}}};
    }

    void aDay()
    {
        QFETCH(QByteArray, kept);
        QFETCH(QString, mail);
        QFETCH(QList<Step>, steps);

        const QString state = dir_.filePath(QStringLiteral("state%1").arg(++rows_));
        const QString historyPath = QDir(state).filePath(QStringLiteral("historial.log"));
        if (!kept.isEmpty())
            QVERIFY(writeFile(QDir(state).filePath(QStringLiteral("ip-avisada")), kept + '\n'));
        MailServer server(dir_.filePath(QStringLiteral("mail%1").arg(rows_)),
            {QStringLiteral("--user"), QStringLiteral("vigia"), QStringLiteral("--password"),
                mail == QLatin1String("rechaza") ? QStringLiteral("otra") : QStringLiteral("clave")});
        QVERIFY(server.started());
        SmtpChannel::setPortForTesting(server.port());
        MailSettings settings = localMailSettings(QStringLiteral("127.0.0.1"), QStringLiteral("clave"));
        if (mail == QLatin1String("sin configurar")) {
            settings = MailSettings();
            settings.setUp = false;
        }
        auto source = std::make_unique<FixedMailSettings>(settings);
        auto password = std::make_unique<FixedPassword>(QStringLiteral("clave"));
        FixedMailSettings* settingsSource = source.get();
        FixedPassword* passwordSource = password.get();
        Watch watch(std::move(source), std::move(password), History(historyPath),
            NotifiedAddressFile(QDir(state).filePath(QStringLiteral("ip-avisada"))));
        watch.status()->setClock([] { return QDateTime(QDate(2026, 12, 16), QTime(14, 5)); });
        App::instance()->presentNotices(&watch);
        SharedInstance<WindowIP>::setFactory([&watch] { return new WindowIP(&watch); });
        struct Closing {
            ~Closing()
            {
                closeMessageBoxes();
                SharedInstance<WindowIP>::release();
                SharedInstance<WindowIP>::setFactory(nullptr);
            }
        } closing;
        notices_.clear();

        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            const QString at = QStringLiteral("step %1").arg(i + 1);
            const qsizetype linesBefore = History(historyPath).linesNewestFirst().size();
            const int boxesBefore = int(shownMessageBoxes().size());
            WindowIP* window = SharedInstance<WindowIP>::existing();
            if (step.openWindow && !window) {
                window = SharedInstance<WindowIP>::get();
                QVERIFY(QTest::qWaitForWindowExposed(window));
            }
            if (step.check) {
                QVERIFY(showPages(step.page));
                QSignalSpy checkedSpy(&watch, &Watch::checkFinished);
                QSignalSpy started(&watch, &Watch::sendStarted);
                QSignalSpy ended(&watch, &Watch::sendFinished);
                if (i == 0)
                    watch.start();
                else if (window)
                    QTest::mouseClick(window->PushButtonRefrescar(), Qt::LeftButton);
                else
                    watch.refresh();
                QVERIFY2(checkedSpy.wait(20000) || !checkedSpy.isEmpty(), qPrintable(at));
                if (!started.isEmpty())
                    QVERIFY2(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 20000), qPrintable(at));
                QVERIFY(QTest::qWaitFor([&] { return !watch.socket()->isConnected(); }, 20000));
            }
            if (mail == QLatin1String("sin configurar")) {
                // At start-up the settings and the password report too.
                emit settingsSource->changed();
                emit passwordSource->changed();
                QCoreApplication::processEvents();
            }
            if (step.refusalBox)
                QVERIFY2(waitForMessageBox(QStringLiteral("Error: 535")), qPrintable(at));
            else
                QCOMPARE(shownMessageBoxes().size(), boxesBefore);

            QCOMPARE(watch.address(), step.field);
            QCOMPARE(watch.statusText(), step.status);
            if (window) {
                QCOMPARE(window->EditField1()->text(), step.field);
                QCOMPARE(window->statusLine()->fullText(), step.status);
            }
            QCOMPARE(historySince(historyPath, linesBefore), step.history);
            QCOMPARE(std::exchange(notices_, {}), step.notices);
        }
    }
};

LUNETRA_TEST_MAIN(TestMainWindowStory)
#include "tst_main_window_story.moc"
