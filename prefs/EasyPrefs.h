#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The program's settings as an ordered list of name/value pairs, kept in one
// plain-text file of "name=value" lines in the user's preferences folder.
// One program-wide set of pairs; every call works on it. All calls belong on
// the event-loop thread.
//
// Names compare with letter case. A name may appear more than once; look-ups
// and changes use the first. Callers keep "=" out of names and line ends out
// of names and values: the store does not check.
namespace EasyPrefs {

// The file used when InitPrefFile is given the empty text.
inline constexpr char16_t BundleIdentifier[] = u"com.quenvale.lunetra.plist";

// Chooses the file fileName (BundleIdentifier when empty) in the preferences
// folder, drops every pair in memory and loads the file's pairs. A missing
// file (and a missing preferences folder) is created empty, owner-only.
// Throws NilObjectException when the platform names no preferences folder;
// IOException with errno when the file cannot be created, opened or read
// (pairs read before a read error stay loaded). The file stays chosen even
// when loading fails.
void InitPrefFile(const QString& fileName);

// The value of the first pair named name, or defaultValue when there is none.
// Never adds the default.
QString GetPrefString(const QString& name, const QString& defaultValue);

// Gives the first pair named name the value, or appends a new pair at the
// end. Memory only: the file changes with WritePrefFile.
void SetPrefString(const QString& name, const QString& value);

// Replaces the chosen file's content with every pair, one "name=value\n" line
// each, in order; the file ends up readable and writable by its owner only.
// The old file is replaced in one step: after any failure it is still whole.
// Throws NilObjectException before any InitPrefFile; IOException with errno
// when the new content cannot be written or put in place.
void WritePrefFile();

// The file's text without the file, for whoever checks the format alone:
// LoadPrefText drops every pair in memory and loads those of text, as
// InitPrefFile loads a file's bytes; PrefText is what WritePrefFile would
// write now. Neither touches the chosen file.
void LoadPrefText(QByteArrayView text);
QByteArray PrefText();

} // namespace EasyPrefs
