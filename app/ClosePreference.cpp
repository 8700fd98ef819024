/*
 * Translates the choice to a word in the settings file and back, reloading the file before either
 * step so that both work on its present contents.
 */
#include "app/ClosePreference.h"

#include "platform/Errors.h"
#include "prefs/EasyPrefs.h"

namespace ClosePreference {

namespace {
const QString quitValue = QStringLiteral("salir");
const QString keepWatchingValue = QStringLiteral("seguir");
} // namespace

QString key() { return QStringLiteral("alcerrarpref"); }

Choice load()
{
    QString value;
    try {
        EasyPrefs::InitPrefFile(QString());
        value = EasyPrefs::GetPrefString(key(), QString());
    } catch (const RuntimeException&) {
        return Choice::Ask;
    }
    if (value == quitValue)
        return Choice::Quit;
    if (value == keepWatchingValue)
        return Choice::KeepWatching;
    // An empty or unknown word ends here too, so a mistyped line only brings the question back.
    return Choice::Ask;
}

void save(Choice choice)
{
    // Reloading first keeps every other line as the file holds it now.
    EasyPrefs::InitPrefFile(QString());
    // Ask is stored as an empty string, which load turns back into Ask.
    EasyPrefs::SetPrefString(key(),
        choice == Choice::Quit             ? quitValue
            : choice == Choice::KeepWatching ? keepWatchingValue
                                             : QString());
    EasyPrefs::WritePrefFile();
}

} // namespace ClosePreference
