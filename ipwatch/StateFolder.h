#pragma once

#include <QByteArray>
#include <QString>

// The program's folder for what it keeps between runs: the history and the
// address last notified. $XDG_STATE_HOME/lunetra, or
// ~/.local/state/lunetra when the variable is unset or not an absolute path.
namespace StateFolder {

QString path();

// Makes folder and its missing parents, each owner-only (0700, as the XDG
// Base Directory standard asks), and makes folder itself owner-only even
// when someone else created it. A symbolic link in its place is refused:
// what is written there would land wherever the link points. False when
// the folder is not there, or not a real folder, afterwards.
bool ensure(const QString& folder);

// Writes the whole of bytes to fd, going on after an interrupted or short
// write; false on an error. The files kept in the folder are written so.
bool writeAll(int fd, const QByteArray& bytes);

} // namespace StateFolder
