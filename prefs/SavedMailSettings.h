#pragma once

#include "ipwatch/SettingsSources.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The mail settings as the user saved them, in the settings file, without
// any window: what every notice goes out with. The Preferences window
// loads them into its fields and saves its fields through this; nothing
// else writes them.
class SavedMailSettings : public MailSettingsSource {
    Q_OBJECT
public:
    struct Entry {
        QString key;
        QString defaultValue;
        // The default only shows what such a value looks like (a reserved
        // example domain, "nombre de usuario"): it is no value, and a file
        // that holds it holds nothing for this entry.
        bool defaultIsExample = false;
    };
    // The settings the window edits, in the order the file holds them.
    static const QList<Entry>& entries();
    static QString passwordKey();
    // value, or empty when it is the built-in example of the entry `key`.
    static QString withoutExample(const QString& key, const QString& value);
    // Whether the desktop starts the program at log-in ("1" or "0"),
    // after the eight text settings, so a file from before it keeps its lines.
    static QString startAtLoginKey();

    struct Loaded {
        // Every entry's value, its default when the file has no line for
        // it; empty where that is the entry's built-in example.
        QHash<QString, QString> values;
        // The file's password line, when it has one (older versions kept the
        // password there).
        std::optional<QString> passwordLine;
        bool startAtLogin = false;
    };
    // Reads the settings file (creating it empty when missing). Throws as
    // EasyPrefs::InitPrefFile does.
    //
    // An account and its server are one thing: a file whose server is not
    // one the chosen account's token may go to (a file of an earlier
    // version could pair them so) is mended here, the provider's server
    // written in its place, and takeMendNote() says so once.
    static Loaded load();
    // What the last mend did, in a Spanish sentence for the Preferences
    // window, and forgets it; empty when nothing was mended since.
    static QString takeMendNote();

    using MailSettingsSource::MailSettingsSource;

    // Writes values (key → text, exactly as typed) for the entries, keeping
    // the file's other lines in their places; the password line is set
    // empty when clearPasswordLine, and left as it is otherwise; then the
    // lines of `more`, in their order, in the same write. Emits changed()
    // once written. Throws as EasyPrefs does; nothing is written or emitted
    // then.
    void save(const QHash<QString, QString>& values, bool startAtLogin, bool clearPasswordLine,
        const QList<QPair<QString, QString>>& more = {});

    // MailSettingsSource. The examples count as empty: a notice never goes
    // to, from or through one, nor logs in with the example user name.
    MailSettings saved() override;
};
