#pragma once

// Shared by the Preferences window tests: a private configuration folder,
// the preference file's bytes, and the message boxes the window shows.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "WindowTestSupport.h"

#include "prefs/PasswordKeeper.h"
#include "prefs/SavedMailSettings.h"
#include "prefs/WindowPreferencias.h"

inline const QString prefFileName = QStringLiteral("com.quenvale.lunetra.plist");

// A temporary home for the XDG folders the program may touch.
class PrivateXdgFolders {
public:
    PrivateXdgFolders()
    {
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(var, QFile::encodeName(dir_.filePath(QString::fromLatin1(var).toLower())));
    }
    bool isValid() const { return dir_.isValid(); }
    QString root() const { return dir_.path(); }
    QString configFolder() const { return dir_.filePath(QStringLiteral("xdg_config_home")); }
    QString prefPath() const { return QDir(configFolder()).filePath(prefFileName); }

private:
    QTemporaryDir dir_;
};

// Closes the Preferences window a test built, and lets the next one be
// built as the program builds it, with the program's own keeper and sign-in.
inline void restoreProgramsPreferences()
{
    if (WindowPreferencias* w = SharedInstance<WindowPreferencias>::existing())
        w->close();
    SharedInstance<WindowPreferencias>::release();
    SharedInstance<WindowPreferencias>::setFactory([] {
        return new WindowPreferencias(
            App::instance()->savedSettings(), App::instance()->passwordKeeper(), App::instance()->accountSignIn());
    });
}

// The password's story started afresh, as a new run of the program starts
// it: a keeper of its own behind every Preferences window built while this
// lives. Windows built on it are released with it.
class FreshPasswordKeeper {
public:
    FreshPasswordKeeper()
    {
        SharedInstance<WindowPreferencias>::setFactory([k = &keeper_] {
            return new WindowPreferencias(App::instance()->savedSettings(), k, App::instance()->accountSignIn());
        });
    }
    ~FreshPasswordKeeper() { restoreProgramsPreferences(); }
    PasswordKeeper& keeper() { return keeper_; }

private:
    PasswordKeeper keeper_;
};

// The file's mode bits for owner, group and others (Qt adds "user" bits of its own).
inline QFileDevice::Permissions modeBits(const QString& path)
{
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFile::permissions(path) & all;
}

// The program's entry in the Secret Service, through the secret-tool program.
// The attributes of the program's entry in the Secret Service.
inline const QStringList entryAttributes{QStringLiteral("xdg:schema"), QStringLiteral("com.quenvale.lunetra.Password"),
    QStringLiteral("application"), QStringLiteral("lunetra"), QStringLiteral("setting"),
    QStringLiteral("contrasenyapref")};

struct SecretToolResult {
    int exitCode = -1;
    QByteArray out;
};

inline SecretToolResult secretTool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), args);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// Access keys of the visible controls and of the menus, each once.
inline QStringList sharedAccessKeys(WindowPreferencias* w)
{
    QStringList problems;
    QMap<int, QString> taken{{QKeySequence::mnemonic(QStringLiteral("&Archivo"))[0].toCombined(), "Archivo"},
        {QKeySequence::mnemonic(QStringLiteral("&Edición"))[0].toCombined(), "Edición"}};
    for (QWidget* c : w->centralWidget()->findChildren<QWidget*>()) {
        QString caption;
        if (auto* label = qobject_cast<QLabel*>(c))
            caption = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(c))
            caption = button->text();
        const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
        if (mnemonic.isEmpty() || !c->isVisibleTo(w))
            continue;
        const int combined = mnemonic[0].toCombined();
        if (taken.contains(combined))
            problems << taken.value(combined) + " / " + caption;
        taken.insert(combined, caption);
    }
    return problems;
}

// Whether the session has an unlocked Secret Service that keeps what it is
// given: a test fails loudly rather than test against no store at all.
inline bool keyringAnswers()
{
    const QStringList probe{QStringLiteral("lunetra-test"), QStringLiteral("probe")};
    secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=probe")} + probe, "x");
    const bool kept = secretTool(QStringList{QStringLiteral("lookup")} + probe).out == "x";
    secretTool(QStringList{QStringLiteral("clear")} + probe);
    return kept;
}

// The password the store holds for the program, or null when it holds none.
inline QString storedPassword()
{
    const SecretToolResult r = secretTool(QStringList{QStringLiteral("lookup")} + entryAttributes);
    return r.exitCode == 0 ? QString::fromUtf8(r.out) : QString();
}

inline bool hasStoredPassword()
{
    return secretTool(QStringList{QStringLiteral("lookup")} + entryAttributes).exitCode == 0;
}

inline void clearStoredPassword() { secretTool(QStringList{QStringLiteral("clear")} + entryAttributes); }

// The eight settings with their defaults, in their order, the password line
// empty: what "Guardar" wrote before the examples became hints.
inline const QByteArray defaultEightSettings("smtppref=smtp.example.com\n"
                                             "frecuenciapref=15\n"
                                             "usuariopref=nombre de usuario\n"
                                             "contrasenyapref=\n"
                                             "remitentepref=remitente@example.com\n"
                                             "emailapref=destinatario@example.org\n"
                                             "emailcopiaapref=copia@example.org\n"
                                             "asuntopref=La IP de ... es:\n");

// What a first "Guardar" writes now: the eight settings in their order, the
// built-in examples as the empty fields that show them, the password line
// empty.
inline const QByteArray firstSaveEightSettings("smtppref=\n"
                                               "frecuenciapref=15\n"
                                               "usuariopref=\n"
                                               "contrasenyapref=\n"
                                               "remitentepref=\n"
                                               "emailapref=\n"
                                               "emailcopiaapref=\n"
                                               "asuntopref=La IP de ... es:\n");
