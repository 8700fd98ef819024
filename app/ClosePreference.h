#pragma once

#include <QString>

// What closing the main window does on a desktop with no system tray to
// keep the program in: asked each time, until the user answers with "No
// volver a preguntar" ticked; then that answer, kept in the settings file.
namespace ClosePreference {

enum class Choice {
    Ask,
    Quit, // stop watching: the program ends
    KeepWatching, // the watch goes on without a window
};

// The name of its line in the settings file.
QString key();

// The kept answer; Ask when none is kept, or the file cannot be read (a
// question too many is better than quitting unasked).
Choice load();

// Keeps the answer, after the lines the file holds. Throws as
// EasyPrefs::InitPrefFile and WritePrefFile do.
void save(Choice choice);

} // namespace ClosePreference
