#pragma once

#include <QByteArray>
#include <QString>

// Starting the program when the user logs in: an entry in the XDG autostart
// folder (the freedesktop.org autostart standard), which the desktop reads at log-in.
namespace Autostart {

// $XDG_CONFIG_HOME/autostart/com.quenvale.lunetra.desktop (~/.config when the
// variable is unset). Throws NilObjectException when the platform names no
// configuration folder.
QString entryPath();

// The entry that starts program, an absolute path, with no arguments.
QByteArray entryFor(const QString& program);

// Writes the entry for program (by default the running executable), creating
// the autostart folder if needed. The old entry is replaced in one step; a
// symbolic link in its place is replaced by the entry, its target left as it
// was.
// Throws NilObjectException as entryPath; IOException with errno when the
// folder or the file cannot be written.
void enable(const QString& program = QString());

// Removes the entry (a symbolic link in its place: the link, not its
// target); nothing to do when there is none. Throws
// NilObjectException as entryPath; IOException with errno when it stays.
void disable();

} // namespace Autostart
