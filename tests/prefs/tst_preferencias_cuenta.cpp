// Signing in with an account from the Preferences window, on the offscreen
// platform: a real authorization server on 127.0.0.1 (the settings file
// points the provider there), curl in the browser's place following its
// redirect to the window's loopback listener, the real Secret Service of
// scripts/test-session, and a real SMTP server that takes XOAUTH2.
#include "PrefsTestHelpers.h"
#include "WindowTestSupport.h"

#include "ipwatch/ChangeNotifier.h"
#include "ipwatch/History.h"
#include "ipwatch/IPLookup.h"
#include "ipwatch/NotifiedAddressFile.h"
#include "ipwatch/SmtpChannel.h"
#include "ipwatch/Watch.h"
#include "ipwatch/TestMail.h"
#include "prefs/AccountProviders.h"
#include "prefs/AccountSignIn.h"
#include "smtp/SMTPSocket.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>

#include <map>

namespace {

const QString kClientId = QStringLiteral("cliente-de-prueba");
// Who the provider says signed in; the user field offers another address
// as the hint, so what the window shows can only come from the provider.
const QString kAccount = QStringLiteral("luis@example.org");
const QString kHint = QStringLiteral("ana@example.org");

// What an earlier version's "Guardar" left: the eight settings and the tick.
const QByteArray kEarlierFile("smtppref=correo.example.net\n"
                              "frecuenciapref=15\n"
                              "usuariopref=ana\n"
                              "contrasenyapref=\n"
                              "remitentepref=ana@example.net\n"
                              "emailapref=luis@example.org\n"
                              "emailcopiaapref=\n"
                              "asuntopref=IP de casa\n"
                              "autostartpref=0\n");

// The store's item for a provider's session, as secret-tool finds it.
QStringList sessionAttributes(const QString& provider)
{
    return {QStringLiteral("application"), QStringLiteral("lunetra"), QStringLiteral("setting"),
        QStringLiteral("sesion%1pref").arg(provider)};
}

QString storedSession(const QString& provider)
{
    const SecretToolResult r = secretTool(QStringList{QStringLiteral("lookup")} + sessionAttributes(provider));
    return r.exitCode == 0 ? QString::fromUtf8(r.out) : QString();
}

// The settings file's lines that point a provider at the local server
// (Google's with the secret its desktop clients have), and its submission
// server at a local one when smtpPort is given.
QByteArray providerAt(const QString& provider, int port, int smtpPort = 0)
{
    const QByteArray name = provider.toUtf8();
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
    QByteArray lines = "idcliente" + name + "pref=" + kClientId.toUtf8() + "\n" + "autorizacion" + name + "pref=" + base
        + "/authorize\n" + "urltoken" + name + "pref=" + base + "/token\n";
    if (provider == QLatin1String("google"))
        lines += "secretoclientegooglepref=no-tan-secreto\n";
    if (smtpPort != 0)
        lines += "smtp" + name + "pref=127.0.0.1:" + QByteArray::number(smtpPort) + "\n";
    return lines;
}

// The user's browser: loads the sign-in page and follows the provider's
// redirect to the loopback listener, as a browser does once the user
// agreed. curl runs beside the event loop, which the listener needs.
class Browser {
public:
    bool follows = true;
    QList<QUrl> opened;

    UrlOpener opener()
    {
        return [this](const QUrl& url) {
            opened << url;
            if (!follows)
                return true;
            auto* curl = new QProcess(&processes_);
            curl->start(QStringLiteral("curl"),
                {QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--max-time"), QStringLiteral("20"),
                    QStringLiteral("-o"), QStringLiteral("/dev/null"), url.toString(QUrl::FullyEncoded)});
            return true;
        };
    }

    // A curl still running when the test ends has nothing left to show.
    ~Browser()
    {
        for (QProcess* curl : processes_.findChildren<QProcess*>()) {
            curl->kill();
            curl->waitForFinished(5000);
        }
    }

private:
    QObject processes_;
};

// The first line the server printed that starts with prefix, without it.
QByteArray lineAfter(const QByteArray& output, const QByteArray& prefix)
{
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    return {};
}

// The controls Tab reaches from the choice, once round.
QStringList tabCycle(WindowPreferencias* w)
{
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w))
        return {QStringLiteral("window not active")};
    w->PopupSignInMethod()->setFocus();
    QStringList order;
    do {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } while (QApplication::focusWidget() != w->PopupSignInMethod() && order.size() < 30);
    return order;
}

// Where the window asked the desktop to open a page.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Both providers on this machine, each with its authorization server and
// its submission server, which takes only the tokens its own provider
// issued and says "XOAUTH2 ok|refused" for every token it is given.
struct TwoProviders {
    QTemporaryDir dir;
    TestCertificate certificate;
    std::map<QString, std::unique_ptr<HelperServer>> oauth;
    std::map<QString, std::unique_ptr<MailServer>> mail;
    std::map<QString, QByteArray> mailLog;

    static QString accountAt(const QString& provider)
    {
        return provider == QLatin1String("google") ? QStringLiteral("luis@example.net")
                                                   : QStringLiteral("ana@example.com");
    }
    static QString other(const QString& provider)
    {
        return provider == QLatin1String("google") ? QStringLiteral("microsoft") : QStringLiteral("google");
    }
    static SignIn method(const QString& provider)
    {
        return provider == QLatin1String("google") ? SignIn::GoogleAccount : SignIn::MicrosoftAccount;
    }

    bool start()
    {
        if (!dir.isValid() || !certificate.make())
            return false;
        SMTPSocket::setExtraCaCertificatesForTesting(certificate.certificates());
        for (const QString provider : {QStringLiteral("microsoft"), QStringLiteral("google")}) {
            const QString tokens = dir.filePath(provider + QStringLiteral("-tokens.json"));
            QStringList args{QStringLiteral("--client-id"), kClientId, QStringLiteral("--account"), accountAt(provider),
                QStringLiteral("--tokens"), tokens};
            if (provider == QLatin1String("google"))
                args << QStringLiteral("--client-secret") << QStringLiteral("no-tan-secreto");
            oauth[provider] = std::make_unique<HelperServer>(QStringLiteral("oauth_test_server.py"), args);
            mail[provider] = std::make_unique<MailServer>(dir.filePath(provider + QStringLiteral("-mail")),
                QStringList{QStringLiteral("--cert"), certificate.certFile(), QStringLiteral("--key"),
                    certificate.keyFile(), QStringLiteral("--xoauth2-tokens"), tokens});
            if (!oauth[provider]->started() || !mail[provider]->started())
                return false;
        }
        return true;
    }
    // The submission server as the window fills it in for provider.
    QString server(const QString& provider) const
    {
        return QStringLiteral("127.0.0.1:%1").arg(mail.at(provider)->port());
    }
    // The settings file's lines that point both providers here.
    QByteArray lines() const
    {
        QByteArray out;
        for (const auto& [provider, server] : oauth)
            out += providerAt(provider, server->port(), mail.at(provider)->port());
        return out;
    }
    // Everything provider's submission server said so far.
    const QByteArray& log(const QString& provider)
    {
        mailLog[provider] += mail[provider]->readOutput();
        return mailLog[provider];
    }
    bool command(const QString& provider, const QByteArray& line)
    {
        oauth[provider]->process().write(line + '\n');
        QByteArray said;
        return QTest::qWaitFor([&] { return (said += oauth[provider]->readOutput()).contains("OK " + line); }, 10000);
    }
};

// Which provider the settings file pairs with which server: the choice and
// the server's port.
QByteArray pairing(const QByteArray& file)
{
    QByteArray method;
    QByteArray server;
    for (const QByteArray& line : file.split('\n')) {
        if (line.startsWith("accesopref="))
            method = line.mid(11);
        if (line.startsWith("smtppref="))
            server = line.mid(9);
    }
    return method + ' ' + server;
}

} // namespace

class TestPreferenciasCuenta : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateXdgFolders> xdg_;
    std::unique_ptr<PasswordKeeper> keeper_;
    std::unique_ptr<Browser> browser_;
    std::unique_ptr<AccountSignIn> accounts_;

    WindowPreferencias* openWindow() { return SharedInstance<WindowPreferencias>::get(); }

    void choose(WindowPreferencias* w, const QString& provider)
    {
        QComboBox* method = w->PopupSignInMethod();
        method->setCurrentIndex(provider == QLatin1String("google") ? 2
                : provider == QLatin1String("microsoft")            ? 1
                                                                    : 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(keyringAnswers(), "no unlocked Secret Service: run inside scripts/test-session");
    }

    void init()
    {
        xdg_ = std::make_unique<PrivateXdgFolders>();
        QVERIFY(xdg_->isValid());
        for (const char* provider : {"microsoft", "google"})
            secretTool(QStringList{QStringLiteral("clear")} + sessionAttributes(QString::fromLatin1(provider)));
        keeper_ = std::make_unique<PasswordKeeper>();
        browser_ = std::make_unique<Browser>();
        accounts_ = std::make_unique<AccountSignIn>(browser_->opener());
        SharedInstance<WindowPreferencias>::setFactory([this] {
            return new WindowPreferencias(App::instance()->savedSettings(), keeper_.get(), accounts_.get());
        });
    }

    void cleanup()
    {
        closeMessageBoxes();
        restoreProgramsPreferences();
        accounts_.reset();
        browser_.reset();
        keeper_.reset();
        SmtpChannel::setPortForTesting(0);
        SMTPSocket::setExtraCaCertificatesForTesting({});
        xdg_.reset();
    }

    // A file from before accounts: the password, every field as it was,
    // and "Guardar" adds no line about how to sign in.
    void earlierFileOpensAsPassword()
    {
        QVERIFY(writeFile(xdg_->prefPath(), kEarlierFile));
        WindowPreferencias* w = openWindow();
        QCOMPARE(w->signInMethod(), SignIn::Password);
        QCOMPARE(w->PopupSignInMethod()->currentText(), QStringLiteral("Contraseña"));
        // The closed box shows the longest choice whole.
        QVERIFY(w->PopupSignInMethod()->sizeHint().width() <= w->PopupSignInMethod()->width());
        QCOMPARE(w->centralWidget()->size(), QSize(514, 363));
        QCOMPARE(layoutProblems(w->centralWidget()).join(u'|'), QString());
        QVERIFY(w->TextFieldContrasenya()->isVisible());
        QVERIFY(w->CheckBoxMostrarContrasenya()->isVisible());
        for (QWidget* c : {static_cast<QWidget*>(w->LabelAccount()), static_cast<QWidget*>(w->BevelButtonSignIn()),
                 static_cast<QWidget*>(w->BevelButtonSignOut()), static_cast<QWidget*>(w->TextFieldClientId()),
                 static_cast<QWidget*>(w->LabelRegistrationHint())})
            QVERIFY2(!c->isVisible(), qPrintable(c->objectName()));
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("correo.example.net"));
        QCOMPARE(w->TextFieldUsuario()->text(), QStringLiteral("ana"));
        QCOMPARE(w->TextFieldEmailAsunto()->text(), QStringLiteral("IP de casa"));
        QCOMPARE(w->mailSettings().signIn, SignIn::Password);
        QVERIFY(!w->hasUnsavedEdits());

        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(readFile(xdg_->prefPath()), kEarlierFile);
    }

    // Choosing an account: its server, the password's row gives way to the
    // account's, which the keyboard reaches and names; back to the
    // password, the window is as it was. No client id: the sentence on how
    // to register one, and no sign-in until one is typed and then saved
    // after the earlier lines.
    void chooseAccount_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("server");
        QTest::newRow("Microsoft") << "microsoft"
                                   << "smtp.office365.com:587";
        QTest::newRow("Google") << "google"
                                << "smtp.gmail.com:465";
    }

    void chooseAccount()
    {
        QFETCH(QString, provider);
        QFETCH(QString, server);
        const SignIn method = provider == QLatin1String("google") ? SignIn::GoogleAccount : SignIn::MicrosoftAccount;
        if (accountProvider(method).hasClientId())
            QSKIP("this build was given a client id of its own");
        QVERIFY(writeFile(xdg_->prefPath(), kEarlierFile));
        WindowPreferencias* w = openWindow();

        choose(w, provider);
        QCOMPARE(w->signInMethod(), method);
        QCOMPARE(w->TextFieldSMTP()->text(), server);
        QCOMPARE(w->TextFieldUsuario()->text(), QStringLiteral("ana"));
        QVERIFY(!w->TextFieldContrasenya()->isVisible());
        QVERIFY(!w->CheckBoxMostrarContrasenya()->isVisible());
        QCOMPARE(w->LabelAccount()->text(), QStringLiteral("Ninguna sesión iniciada"));
        QVERIFY(w->LabelRegistrationHint()->isVisible());
        QCOMPARE(w->LabelRegistrationHint()->text(), accountProvider(method).registrationHint);
        QVERIFY(!w->BevelButtonSignIn()->isEnabled());
        QVERIFY(!w->BevelButtonSignOut()->isEnabled());
        QCOMPARE(layoutProblems(w->centralWidget()).join(u'|'), QString());
        QCOMPARE(sharedAccessKeys(w), QStringList());
        QVERIFY(w->hasUnsavedEdits());

        const bool google = method == SignIn::GoogleAccount;
        QCOMPARE(w->TextFieldClientSecret()->isVisible(), google);
        QTest::keyClicks(w->TextFieldClientId(), QStringLiteral("mi-cliente"));
        // Google's desktop clients need their secret too: without it the
        // sign-in would fail only after the consent in the browser.
        QCOMPARE(w->BevelButtonSignIn()->isEnabled(), !google);
        QCOMPARE(w->LabelRegistrationHint()->isVisible(), google);
        if (google)
            QTest::keyClicks(w->TextFieldClientSecret(), QStringLiteral("mi-secreto"));
        QVERIFY(!w->LabelRegistrationHint()->isVisible());
        QVERIFY(w->BevelButtonSignIn()->isEnabled());
        QCOMPARE(layoutProblems(w->centralWidget()).join(u'|'), QString());
        QStringList cycle{"PopupSignInMethod", "TextFieldSMTP", "TextFieldUsuario", "BevelButtonSignIn",
            "BevelButtonAccountHelp", "TextFieldClientId", "TextFieldRemitente", "TextFieldEmailA",
            "TextFieldEmailCopiaA", "TextFieldEmailAsunto", "CheckBoxStartAtLogin", "BevelButtonSendTest",
            "BevelButtonCancelar", "BevelButtonGuardar"};
        if (google)
            cycle.insert(cycle.indexOf("TextFieldClientId") + 1, "TextFieldClientSecret");
        QCOMPARE(tabCycle(w), cycle);
        for (QWidget* c : {static_cast<QWidget*>(w->PopupSignInMethod()), static_cast<QWidget*>(w->TextFieldClientId()),
                 static_cast<QWidget*>(w->TextFieldClientSecret()), static_cast<QWidget*>(w->BevelButtonAccountHelp())})
            QVERIFY2(!c->accessibleName().isEmpty(), qPrintable(c->objectName()));
        QCOMPARE(w->LabelSignInMethod()->buddy(), w->PopupSignInMethod());
        QCOMPARE(w->LabelClientId()->buddy(), w->TextFieldClientId());
        QCOMPARE(w->LabelClientSecret()->buddy(), w->TextFieldClientSecret());

        // Back to the password: what the account filled in goes.
        choose(w, QStringLiteral("contrasenya"));
        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("correo.example.net"));
        QVERIFY(w->TextFieldContrasenya()->isVisible());
        QVERIFY(!w->TextFieldClientId()->isVisible());
        QCOMPARE(w->centralWidget()->size(), QSize(514, 363));

        choose(w, provider);
        QCOMPARE(w->TextFieldClientId()->text(), QStringLiteral("mi-cliente"));
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QByteArray expected = kEarlierFile;
        expected.replace("smtppref=correo.example.net", "smtppref=" + server.toUtf8());
        expected += "accesopref=" + provider.toUtf8() + "\nidcliente" + provider.toUtf8() + "pref=mi-cliente\n";
        if (google)
            expected += "secretoclientegooglepref=mi-secreto\n";
        QCOMPARE(readFile(xdg_->prefPath()), expected);
        QVERIFY(!w->hasUnsavedEdits());
    }

    // The whole sign-in from the window: the typed address offered as the
    // hint, the button waiting for the browser, the provider's account
    // shown and in the user field, the choice and the address saved after
    // the earlier lines, the refresh token in the store and nowhere in the
    // file. Signing out takes both away again.
    void signInAndOut_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::newRow("Microsoft") << "microsoft";
        QTest::newRow("Google") << "google";
    }

    void signInAndOut()
    {
        QFETCH(QString, provider);
        const SignIn method = provider == QLatin1String("google") ? SignIn::GoogleAccount : SignIn::MicrosoftAccount;
        HelperServer oauth(QStringLiteral("oauth_test_server.py"),
            {QStringLiteral("--client-id"), kClientId, QStringLiteral("--account"), kAccount});
        QVERIFY(oauth.started());
        const QByteArray before = kEarlierFile + providerAt(provider, oauth.port());
        QVERIFY(writeFile(xdg_->prefPath(), before));
        WindowPreferencias* w = openWindow();
        choose(w, provider);
        QCOMPARE(w->TextFieldClientId()->text(), kClientId);
        QVERIFY(!w->LabelRegistrationHint()->isVisible());
        w->TextFieldUsuario()->setText(kHint);

        QSignalSpy finished(accounts_.get(), &AccountSignIn::signInFinished);
        QTest::mouseClick(w->BevelButtonSignIn(), Qt::LeftButton);
        // It cancels now, by the same access key.
        QCOMPARE(w->BevelButtonSignIn()->text(), QStringLiteral("Cancelar el &inicio de sesión"));
        QVERIFY(w->BevelButtonSignIn()->isEnabled());
        QCOMPARE(layoutProblems(w->centralWidget()).join(u'|'), QString());
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));

        QCOMPARE(w->LabelAccount()->text(), QStringLiteral("Sesión iniciada como ") + kAccount);
        QCOMPARE(w->TextFieldUsuario()->text(), kAccount);
        QCOMPARE(w->BevelButtonSignIn()->text(), QStringLiteral("&Iniciar sesión…"));
        QVERIFY(w->BevelButtonSignOut()->isEnabled());
        QVERIFY2(w->LabelTestOutcome()->accessibleDescription().contains(kAccount),
            qPrintable(w->LabelTestOutcome()->accessibleDescription()));
        QCOMPARE(readFile(xdg_->prefPath()),
            QByteArray(before).replace(
                "smtppref=correo.example.net", "smtppref=" + accountProvider(method).smtpServer.toUtf8())
                + "accesopref=" + provider.toUtf8() + "\ncuenta" + provider.toUtf8() + "pref=" + kAccount.toUtf8()
                + "\n");

        const QByteArray output = oauth.readOutput();
        const QJsonObject asked = QJsonDocument::fromJson(lineAfter(output, "AUTHORIZE ")).object();
        QCOMPARE(asked.value(QStringLiteral("login_hint")).toString(), kHint);
        const QString issued = QString::fromUtf8(lineAfter(output, "ISSUED "));
        QVERIFY2(!issued.isEmpty(), output.constData());
        QTRY_COMPARE_WITH_TIMEOUT(storedSession(provider), issued, 15000);
        QVERIFY(!readFile(xdg_->prefPath()).contains(issued.toUtf8()));
        // The choice was saved by the sign-in; only the fields it filled
        // in wait for "Guardar".
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QVERIFY(!w->hasUnsavedEdits());

        // From the keyboard: its access key is the hidden password's.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_C, Qt::AltModifier);
        QTRY_COMPARE(w->LabelAccount()->text(), QStringLiteral("Ninguna sesión iniciada"));
        QVERIFY(!w->BevelButtonSignOut()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(
            secretTool(QStringList{QStringLiteral("lookup")} + sessionAttributes(provider)).exitCode != 0, 15000);
        const QByteArray after = readFile(xdg_->prefPath());
        QVERIFY2(after.contains("\ncuenta" + provider.toUtf8() + "pref=\n")
                && after.contains("\naccesopref=" + provider.toUtf8() + "\n"),
            after.constData());
    }

    // A sign-in that ends without a session says why in the window and
    // stores nothing: the user gave up while the browser had the page, or
    // refused at the provider.
    void signInEndsWithoutSession_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("said");
        QTest::newRow("cancelled in the window") << "cancel"
                                                 << "cancel";
        QTest::newRow("refused at the provider") << "deny"
                                                 << "";
    }

    void signInEndsWithoutSession()
    {
        QFETCH(QString, how);
        QFETCH(QString, said);
        HelperServer oauth(QStringLiteral("oauth_test_server.py"),
            {QStringLiteral("--client-id"), kClientId, QStringLiteral("--account"), kAccount});
        QVERIFY(oauth.started());
        if (how == QLatin1String("deny")) {
            oauth.process().write("mode deny\n");
            QByteArray said;
            QTRY_VERIFY2((said += oauth.readOutput()).contains("OK mode deny"), said.constData());
        } else {
            browser_->follows = false;
        }
        const QByteArray before = kEarlierFile + providerAt(QStringLiteral("microsoft"), oauth.port());
        QVERIFY(writeFile(xdg_->prefPath(), before));
        WindowPreferencias* w = openWindow();
        choose(w, QStringLiteral("microsoft"));

        QSignalSpy finished(accounts_.get(), &AccountSignIn::signInFinished);
        QTest::mouseClick(w->BevelButtonSignIn(), Qt::LeftButton);
        if (how == QLatin1String("cancel")) {
            QTRY_COMPARE(browser_->opened.size(), 1);
            // The key that started it ends it.
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w));
            QTest::keyClick(w, Qt::Key_I, Qt::AltModifier);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().at(0).toBool(), false);
        const QString message = finished.first().at(1).toString();
        QVERIFY(!message.isEmpty());
        if (!said.isEmpty())
            QVERIFY2(message.contains(said, Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(w->LabelTestOutcome()->accessibleDescription(), message);
        QCOMPARE(w->LabelAccount()->text(), QStringLiteral("Ninguna sesión iniciada"));
        QCOMPARE(w->BevelButtonSignIn()->text(), QStringLiteral("&Iniciar sesión…"));
        QCOMPARE(readFile(xdg_->prefPath()), before);
        QCOMPARE(storedSession(QStringLiteral("microsoft")), QString());
    }

    // A notice is due and the chosen account's session has been taken
    // back; the user chooses the other provider and signs in, without
    // "Guardar". The notice goes to the new provider's server with its
    // token, and to no other; the file pairs the choice with its server
    // from the sign-in on, also after "Cancelar" and "Descartar"; the
    // sender that was the old account becomes the new one.
    void switchingProviderSendsOnlyToItsServer_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("Google, then Microsoft") << "google";
        QTest::newRow("Microsoft, then Google") << "microsoft";
    }

    void switchingProviderSendsOnlyToItsServer()
    {
        QFETCH(QString, from);
        const QString to = TwoProviders::other(from);
        TwoProviders providers;
        QVERIFY(providers.start());
        HelperServer page(QStringLiteral("http_page_server.py"),
            {QStringLiteral("--page"), providers.dir.filePath(QStringLiteral("page.html"))});
        QVERIFY(writeFile(providers.dir.filePath(QStringLiteral("page.html")), "<p>203.0.113.5</p>\n"));
        QVERIFY(page.started());
        IPLookup::setCommandLineForTesting(localLookupCommand(page.port()));

        // A set-up saved for `from`, signed in there in an earlier run.
        const QByteArray earlier = "smtppref=" + providers.server(from).toUtf8()
            + "\nfrecuenciapref=15\nusuariopref=\ncontrasenyapref=\nremitentepref=Casa <"
            + TwoProviders::accountAt(from).toUtf8()
            + ">\nemailapref=yo@example.org\nemailcopiaapref=\nasuntopref=IP de casa\nautostartpref=0\naccesopref="
            + from.toUtf8() + "\n" + providers.lines();
        QVERIFY(writeFile(xdg_->prefPath(), earlier));
        {
            AccountSignIn before(browser_->opener());
            QSignalSpy finished(&before, &AccountSignIn::signInFinished);
            QVERIFY(before.start(TwoProviders::method(from)));
            QVERIFY(finished.wait(30000));
            QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!storedSession(from).isEmpty(), 15000);
        // ... which the provider has taken back since.
        QVERIFY(providers.command(from, "revoke"));

        // This run: the watch, and the window on the same sign-in.
        auto owned = std::make_unique<AccountSignIn>(browser_->opener());
        AccountSignIn* accounts = owned.get();
        Watch watch(std::make_unique<SavedMailSettings>(), std::make_unique<PasswordKeeper>(),
            History(providers.dir.filePath(QStringLiteral("historial.log"))),
            NotifiedAddressFile(providers.dir.filePath(QStringLiteral("ip-avisada"))));
        watch.setTokenSource(std::move(owned));
        auto* saved = static_cast<SavedMailSettings*>(watch.settingsSource());
        SharedInstance<WindowPreferencias>::setFactory(
            [this, saved, accounts] { return new WindowPreferencias(saved, keeper_.get(), accounts); });
        // Released before the watch and its sign-in go.
        const auto releaseWindow = qScopeGuard([] { restoreProgramsPreferences(); });
        QSignalSpy notAttempted(watch.notifier(), &ChangeNotifier::notAttempted);
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(!notAttempted.isEmpty(), 20000);
        QVERIFY(watch.notifier()->noticeDue());

        WindowPreferencias* w = openWindow();
        QTRY_COMPARE(w->LabelAccount()->text(),
            QStringLiteral("Hay que volver a iniciar sesión como ") + TwoProviders::accountAt(from));
        choose(w, to);
        QCOMPARE(w->TextFieldSMTP()->text(), providers.server(to));
        QCOMPARE(w->LabelAccount()->text(), QStringLiteral("Ninguna sesión iniciada"));

        // The file as it is whenever a notice starts out.
        QByteArrayList pairedAtSend;
        connect(&watch, &Watch::sendStarted, this, [&] { pairedAtSend << pairing(readFile(xdg_->prefPath())); });
        // ... and as the sign-in leaves it, before anyone reads it.
        QByteArray pairedAtSignIn;
        connect(accounts, &AccountSignIn::signInFinished, this,
            [&] { pairedAtSignIn = pairing(readFile(xdg_->prefPath())); });
        QSignalSpy sent(watch.notifier(), &ChangeNotifier::sent);
        const QByteArray fromBefore = providers.log(from);
        QSignalSpy finished(accounts, &AccountSignIn::signInFinished);
        QTest::mouseClick(w->BevelButtonSignIn(), Qt::LeftButton);
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 20000);

        const QByteArray expected = to.toUtf8() + ' ' + providers.server(to).toUtf8();
        QCOMPARE(pairedAtSignIn, expected);
        QCOMPARE(pairedAtSend, QByteArrayList{expected});
        QJsonObject envelope;
        QVERIFY(!providers.mail[to]->nextDelivered(&envelope).isEmpty());
        QCOMPARE(envelope.value(QStringLiteral("user")).toString(), TwoProviders::accountAt(to));
        QCOMPARE(envelope.value(QStringLiteral("mail_from")).toString(), TwoProviders::accountAt(to));
        QVERIFY(providers.log(to).contains("XOAUTH2 ok"));
        QVERIFY2(!providers.log(to).contains("XOAUTH2 refused"), providers.log(to).constData());
        // Nothing more reached the old provider's server after the switch.
        QCOMPARE(providers.log(from), fromBefore);
        QCOMPARE(providers.mail[from]->storedCount(), 0);
        QCOMPARE(w->TextFieldRemitente()->text(), QStringLiteral("Casa <%1>").arg(TwoProviders::accountAt(to)));

        // Closed without saving what the sign-in did not save itself.
        w->TextFieldEmailAsunto()->setText(QStringLiteral("otro asunto"));
        QTest::mouseClick(w->BevelButtonCancelar(), Qt::LeftButton);
        QMessageBox* discard = waitForMessageBox(QStringLiteral("¿Descartar"));
        QVERIFY(discard);
        discard->button(QMessageBox::Discard)->click();
        QTRY_VERIFY(!SharedInstance<WindowPreferencias>::existing());
        const QByteArray file = readFile(xdg_->prefPath());
        QCOMPARE(pairing(file), expected);
        QVERIFY2(file.contains("\ncuenta" + to.toUtf8() + "pref=" + TwoProviders::accountAt(to).toUtf8() + "\n")
                && file.contains("\ncuenta" + from.toUtf8() + "pref=\n") && file.contains("asuntopref=IP de casa\n"),
            file.constData());
    }

    // A file of an earlier version that pairs the Microsoft account with
    // Google's server: it is mended as it is read, the notice goes to
    // Microsoft's server alone, and the window says what changed.
    void earlierFilePairingAccountAndServerIsMended()
    {
        TwoProviders providers;
        QVERIFY(providers.start());
        HelperServer page(QStringLiteral("http_page_server.py"),
            {QStringLiteral("--page"), providers.dir.filePath(QStringLiteral("page.html"))});
        QVERIFY(writeFile(providers.dir.filePath(QStringLiteral("page.html")), "<p>203.0.113.6</p>\n"));
        QVERIFY(page.started());
        IPLookup::setCommandLineForTesting(localLookupCommand(page.port()));
        QVERIFY(writeFile(xdg_->prefPath(), kEarlierFile + providers.lines()));
        {
            AccountSignIn before(browser_->opener());
            QSignalSpy finished(&before, &AccountSignIn::signInFinished);
            QVERIFY(before.start(SignIn::MicrosoftAccount));
            QVERIFY(finished.wait(30000));
            QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!storedSession(QStringLiteral("microsoft")).isEmpty(), 15000);
        // As the version before kept it: one address line, and the server
        // the user had typed for Google.
        const QByteArray googles = "smtppref=" + providers.server(QStringLiteral("google")).toUtf8();
        QVERIFY(writeFile(xdg_->prefPath(),
            QByteArray(kEarlierFile).replace("smtppref=correo.example.net", googles) + providers.lines()
                + "accesopref=microsoft\ncuentapref=ana@example.com\n"));

        auto owned = std::make_unique<AccountSignIn>(browser_->opener());
        AccountSignIn* accounts = owned.get();
        Watch watch(std::make_unique<SavedMailSettings>(), std::make_unique<PasswordKeeper>(),
            History(providers.dir.filePath(QStringLiteral("historial.log"))),
            NotifiedAddressFile(providers.dir.filePath(QStringLiteral("ip-avisada"))));
        watch.setTokenSource(std::move(owned));
        auto* saved = static_cast<SavedMailSettings*>(watch.settingsSource());
        SharedInstance<WindowPreferencias>::setFactory(
            [this, saved, accounts] { return new WindowPreferencias(saved, keeper_.get(), accounts); });
        const auto releaseWindow = qScopeGuard([] { restoreProgramsPreferences(); });
        QSignalSpy sent(watch.notifier(), &ChangeNotifier::sent);
        watch.start();
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 20000);
        QJsonObject envelope;
        QVERIFY(!providers.mail[QStringLiteral("microsoft")]->nextDelivered(&envelope).isEmpty());
        QCOMPARE(envelope.value(QStringLiteral("user")).toString(), QStringLiteral("ana@example.com"));
        QCOMPARE(providers.log(QStringLiteral("google")), QByteArray());
        QCOMPARE(
            pairing(readFile(xdg_->prefPath())), "microsoft " + providers.server(QStringLiteral("microsoft")).toUtf8());

        WindowPreferencias* w = openWindow();
        QCOMPARE(w->signInMethod(), SignIn::MicrosoftAccount);
        QCOMPARE(w->TextFieldSMTP()->text(), providers.server(QStringLiteral("microsoft")));
        QCOMPARE(w->LabelAccount()->text(), QStringLiteral("Sesión iniciada como ana@example.com"));
        const QString said = w->LabelTestOutcome()->accessibleDescription();
        QVERIFY2(
            said.contains(providers.server(QStringLiteral("google"))) && said.contains(QStringLiteral("Microsoft")),
            qPrintable(said));
        QVERIFY(!w->hasUnsavedEdits());

        // "Guardar" will not pair them again either.
        w->TextFieldSMTP()->setText(providers.server(QStringLiteral("google")));
        const QByteArray before = readFile(xdg_->prefPath());
        QTest::mouseClick(w->BevelButtonGuardar(), Qt::LeftButton);
        QCOMPARE(readFile(xdg_->prefPath()), before);
        QVERIFY2(w->LabelTestOutcome()->accessibleDescription().startsWith(QStringLiteral("No se ha guardado nada")),
            qPrintable(w->LabelTestOutcome()->accessibleDescription()));
    }

    // The help the hint points to is reachable from the window: the page
    // installed with the program, opened with the desktop's viewer, with
    // the steps of both providers and what their pages may ask.
    void helpPageOpensFromTheWindow()
    {
        UrlCatcher desktop;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        QVERIFY(writeFile(xdg_->prefPath(), kEarlierFile));
        WindowPreferencias* w = openWindow();
        choose(w, QStringLiteral("google"));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_Y, Qt::AltModifier);
        QTRY_COMPARE(desktop.urls.size(), 1);
        const QUrl url = desktop.urls.first();
        QVERIFY2(
            url.isLocalFile() && url.fileName() == QLatin1String("ayuda-cuentas.html"), qPrintable(url.toString()));
        const QString page = QString::fromUtf8(readFile(url.toLocalFile()));
        for (const QString& words :
            {QStringLiteral("<html lang=\"es\">"), QStringLiteral("http://localhost"), QStringLiteral("SMTP.Send"),
                QStringLiteral("Aprobación del administrador"), QStringLiteral("SMTP autenticado"),
                QStringLiteral("no ha verificado la aplicación"), QStringLiteral("siete días"),
                QStringLiteral("«Secreto de cliente»"), QStringLiteral("https://mail.google.com/")})
            QVERIFY2(page.contains(words), qPrintable(words));
    }

    // "Enviar prueba" signs in with the account's token, not a password;
    // one about to run out is renewed first, and the test waits for it.
    void sendTestUsesTheAccountsToken()
    {
        TestCertificate certificate;
        QVERIFY(certificate.make());
        QTemporaryDir dir;
        const QString tokens = dir.filePath(QStringLiteral("tokens.json"));
        HelperServer oauth(QStringLiteral("oauth_test_server.py"),
            {QStringLiteral("--client-id"), kClientId, QStringLiteral("--account"), kAccount,
                QStringLiteral("--tokens"), tokens});
        QVERIFY(oauth.started());
        MailServer mail(dir.filePath(QStringLiteral("mail")),
            {QStringLiteral("--cert"), certificate.certFile(), QStringLiteral("--key"), certificate.keyFile(),
                QStringLiteral("--xoauth2-tokens"), tokens});
        QVERIFY(mail.started());
        SMTPSocket::setExtraCaCertificatesForTesting(certificate.certificates());
        QVERIFY(writeFile(
            xdg_->prefPath(), kEarlierFile + providerAt(QStringLiteral("google"), oauth.port(), mail.port())));
        WindowPreferencias* w = openWindow();
        choose(w, QStringLiteral("google"));
        QSignalSpy finished(accounts_.get(), &AccountSignIn::signInFinished);
        QTest::mouseClick(w->BevelButtonSignIn(), Qt::LeftButton);
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(!storedSession(QStringLiteral("google")).isEmpty(), 15000);
        oauth.readOutput();
        // Within the renewal margin of the token's hour now: the test renews first.
        accounts_->setClock(
            [] { return QDateTime::currentDateTimeUtc().addSecs(3600 - AccountSignIn::renewWithinSecs + 60); });

        QCOMPARE(w->TextFieldSMTP()->text(), QStringLiteral("127.0.0.1:%1").arg(mail.port()));
        QTest::mouseClick(w->BevelButtonSendTest(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            w->LabelTestOutcome()->accessibleDescription().contains(QLatin1String("Prueba enviada")), 30000);
        QJsonObject envelope;
        QVERIFY(!mail.nextDelivered(&envelope).isEmpty());
        QCOMPARE(envelope.value(QStringLiteral("user")).toString(), kAccount);
        QVERIFY(envelope.value(QStringLiteral("tls")).toBool());
        QVERIFY(oauth.readOutput().contains("REFRESHED"));
        QVERIFY(mail.readOutput().contains("XOAUTH2 ok"));

        // The provider takes the session back, and the next renewal is
        // refused: the test says to sign in again, and so does the window,
        // without waiting out its bound.
        oauth.process().write("revoke\n");
        QByteArray said;
        QTRY_VERIFY2((said += oauth.readOutput()).contains("OK revoke"), said.constData());
        accounts_->setClock(
            [] { return QDateTime::currentDateTimeUtc().addSecs(2 * 3600 - AccountSignIn::renewWithinSecs + 120); });
        // Until the first test's connection has closed, the button cancels.
        QTRY_COMPARE_WITH_TIMEOUT(w->BevelButtonSendTest()->text(), QStringLiteral("Enviar &prueba"), 15000);
        QElapsedTimer sending;
        sending.start();
        QTest::mouseClick(w->BevelButtonSendTest(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->LabelTestOutcome()->accessibleDescription().contains(
                                     QStringLiteral("iniciar sesión"), Qt::CaseInsensitive),
            30000);
        QVERIFY2(sending.elapsed() < TestMail::noReplyTimeoutMs, qPrintable(QString::number(sending.elapsed())));
        QCOMPARE(w->LabelAccount()->text(), QStringLiteral("Hay que volver a iniciar sesión como ") + kAccount);
        QCOMPARE(mail.storedCount(), 1);
    }

    // "Enviar prueba" while a renewal hangs waits for it, as long as the
    // renewal's own bound and no longer, and says why it failed; pressed
    // again within the pause after that failure, it renews at once rather
    // than wait for the next check, and the test goes.
    void sendTestAfterAHungRenewal()
    {
        TestCertificate certificate;
        QVERIFY(certificate.make());
        QTemporaryDir dir;
        const QString tokens = dir.filePath(QStringLiteral("tokens.json"));
        HelperServer oauth(QStringLiteral("oauth_test_server.py"),
            {QStringLiteral("--client-id"), kClientId, QStringLiteral("--account"), kAccount,
                QStringLiteral("--tokens"), tokens});
        QVERIFY(oauth.started());
        QByteArray oauthSaid;
        const auto tell = [&](const QByteArray& line) {
            oauth.process().write(line + '\n');
            return QTest::qWaitFor([&] { return (oauthSaid += oauth.readOutput()).contains("OK " + line); }, 10000);
        };
        MailServer mail(dir.filePath(QStringLiteral("mail")),
            {QStringLiteral("--cert"), certificate.certFile(), QStringLiteral("--key"), certificate.keyFile(),
                QStringLiteral("--xoauth2-tokens"), tokens});
        QVERIFY(mail.started());
        SMTPSocket::setExtraCaCertificatesForTesting(certificate.certificates());
        QVERIFY(writeFile(
            xdg_->prefPath(), kEarlierFile + providerAt(QStringLiteral("microsoft"), oauth.port(), mail.port())));
        WindowPreferencias* w = openWindow();
        choose(w, QStringLiteral("microsoft"));
        QSignalSpy finished(accounts_.get(), &AccountSignIn::signInFinished);
        QTest::mouseClick(w->BevelButtonSignIn(), Qt::LeftButton);
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));

        // The token is due for renewal; the token server takes the request
        // and keeps it; a notice asked for the token meanwhile.
        accounts_->setRenewalTimeout(1000);
        accounts_->setClock(
            [] { return QDateTime::currentDateTimeUtc().addSecs(3600 - AccountSignIn::renewWithinSecs + 60); });
        QVERIFY(tell("hold"));
        QVERIFY(!accounts_->accessToken());
        QVERIFY(accounts_->pending());
        QTest::mouseClick(w->BevelButtonSendTest(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            w->LabelTestOutcome()->accessibleDescription().contains(QStringLiteral("La prueba no salió")), 10000);
        QVERIFY2(w->LabelTestOutcome()->accessibleDescription().contains(QStringLiteral("sin respuesta en 1 s")),
            qPrintable(w->LabelTestOutcome()->accessibleDescription()));
        QVERIFY(!accounts_->pending());
        QCOMPARE(mail.storedCount(), 0);

        // The token server answers again; the pause after a failure has
        // not passed, and the button renews all the same.
        QVERIFY(tell("release"));
        QTRY_COMPARE(w->BevelButtonSendTest()->text(), QStringLiteral("Enviar &prueba"));
        QTest::mouseClick(w->BevelButtonSendTest(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            w->LabelTestOutcome()->accessibleDescription().contains(QLatin1String("Prueba enviada")), 20000);
        QCOMPARE(mail.storedCount(), 1);
        QCOMPARE(
            QString::fromUtf8(oauthSaid + oauth.readOutput()).count(QStringLiteral("TOKEN REQUEST refresh_token")), 2);
    }
};

LUNETRA_TEST_MAIN(TestPreferenciasCuenta)
#include "tst_preferencias_cuenta.moc"
