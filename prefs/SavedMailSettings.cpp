#include "prefs/SavedMailSettings.h"

#include "platform/Errors.h"
#include "prefs/AccountProviders.h"
#include "prefs/EasyPrefs.h"

#include <utility>

namespace {

QString absentMarker()
{
    // Values never hold a line end, so one marks "no such line".
    return QStringLiteral("\n");
}

QString& mendNote()
{
    static QString note;
    return note;
}

// The server for the loaded file's choice: the one it names when the
// chosen account's token may go there, else the provider's, written in its
// place (in memory even when the file cannot be written).
QString serverForChoice(const QString& server)
{
    const SignIn method = loadedSignInMethod();
    if (method == SignIn::Password)
        return server;
    const AccountProvider provider = loadedAccountProvider(method);
    if (provider.ownsServer(server))
        return server;
    EasyPrefs::SetPrefString(QStringLiteral("smtppref"), provider.smtpServer);
    try {
        EasyPrefs::WritePrefFile();
    } catch (const RuntimeException&) {
        // Used all the same: the token never goes to the other server.
    }
    mendNote() = server.trimmed().isEmpty()
        ? QStringLiteral("No había ningún servidor guardado para la cuenta de %1: se usa el suyo, %2.")
              .arg(provider.name, provider.smtpServer)
        : QStringLiteral("El servidor guardado, %1, no es de %2, que es la cuenta elegida: se usa el de %2, %3.")
              .arg(server.trimmed(), provider.name, provider.smtpServer);
    return provider.smtpServer;
}

} // namespace

const QList<SavedMailSettings::Entry>& SavedMailSettings::entries()
{
    static const QList<Entry> list = {
        // Example hosts and addresses use the reserved example domains.
        {QStringLiteral("smtppref"), QStringLiteral("smtp.example.com"), true},
        {QStringLiteral("frecuenciapref"), QStringLiteral("15")},
        {QStringLiteral("usuariopref"), QStringLiteral("nombre de usuario"), true},
        {QStringLiteral("contrasenyapref"), QString()},
        {QStringLiteral("remitentepref"), QStringLiteral("remitente@example.com"), true},
        {QStringLiteral("emailapref"), QStringLiteral("destinatario@example.org"), true},
        {QStringLiteral("emailcopiaapref"), QStringLiteral("copia@example.org"), true},
        {QStringLiteral("asuntopref"), QStringLiteral("La IP de ... es:")},
    };
    return list;
}

QString SavedMailSettings::withoutExample(const QString& key, const QString& value)
{
    for (const Entry& entry : entries())
        if (entry.key == key && entry.defaultIsExample && value.trimmed() == entry.defaultValue)
            return {};
    return value;
}

QString SavedMailSettings::passwordKey() { return QStringLiteral("contrasenyapref"); }

QString SavedMailSettings::startAtLoginKey() { return QStringLiteral("autostartpref"); }

SavedMailSettings::Loaded SavedMailSettings::load()
{
    EasyPrefs::InitPrefFile(QString());
    Loaded loaded;
    for (const Entry& entry : entries()) {
        if (entry.key == passwordKey()) {
            const QString line = EasyPrefs::GetPrefString(entry.key, absentMarker());
            if (line != absentMarker())
                loaded.passwordLine = line;
        } else {
            loaded.values.insert(
                entry.key, withoutExample(entry.key, EasyPrefs::GetPrefString(entry.key, entry.defaultValue)));
        }
    }
    loaded.startAtLogin = EasyPrefs::GetPrefString(startAtLoginKey(), QString()) == u'1';
    const QString server = EasyPrefs::GetPrefString(QStringLiteral("smtppref"), QString());
    const QString used = serverForChoice(server);
    if (used != server)
        loaded.values.insert(QStringLiteral("smtppref"), used);
    return loaded;
}

QString SavedMailSettings::takeMendNote() { return std::exchange(mendNote(), QString()); }

void SavedMailSettings::save(const QHash<QString, QString>& values, bool startAtLogin, bool clearPasswordLine,
    const QList<QPair<QString, QString>>& more)
{
    // Reloading first keeps the file's other lines, in their places.
    EasyPrefs::InitPrefFile(QString());
    for (const Entry& entry : entries()) {
        if (entry.key != passwordKey())
            EasyPrefs::SetPrefString(entry.key, values.value(entry.key));
        else if (clearPasswordLine)
            EasyPrefs::SetPrefString(entry.key, QString());
    }
    EasyPrefs::SetPrefString(startAtLoginKey(), startAtLogin ? QStringLiteral("1") : QStringLiteral("0"));
    for (const auto& [key, value] : more)
        EasyPrefs::SetPrefString(key, value);
    EasyPrefs::WritePrefFile();
    emit changed();
}

MailSettings SavedMailSettings::saved()
{
    MailSettings settings;
    Loaded loaded;
    try {
        loaded = load();
    } catch (const RuntimeException& error) {
        // A check must not end in an error box: the notice waits, and the
        // status line says why.
        settings.setUp = false;
        settings.unreadable = QStringLiteral("no se puede leer el archivo de ajustes (%1)").arg(error.message());
        return settings;
    }
    const auto value = [&](const char* key) { return loaded.values.value(QString::fromLatin1(key)); };
    settings.server = value("smtppref");
    settings.username = value("usuariopref");
    settings.sender = value("remitentepref");
    settings.subject = value("asuntopref");
    settings.recipient = value("emailapref");
    settings.copyRecipient = value("emailcopiaapref");
    // Nobody chose where the notice goes, nor whom it comes from.
    settings.setUp = !settings.server.trimmed().isEmpty() && !settings.sender.trimmed().isEmpty()
        && !settings.recipient.trimmed().isEmpty();
    return settings;
}
