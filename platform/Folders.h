#pragma once

#include <QString>

// The user's preferences folder: the XDG configuration folder
// (~/.config unless XDG_CONFIG_HOME says otherwise). Throws
// NilObjectException when the platform names none.
QString preferencesFolder();

// Folders where the program's own resources may be, in the order to try:
// "Resources" beside the executable's parent folder (the build tree and a
// bundle-like layout), then the installed data folder.
QStringList resourceFolders();

// The user's runtime folder, where the locks and sockets of a session go;
// one that the user alone owns and reaches (0700), so that nobody else can
// take a name in it first. In order:
// - $XDG_RUNTIME_DIR when it names such a folder (created when missing
//   and its parent is there);
// - /run/user/<uid> when it is such a folder: where the login manager
//   makes the desktop session's, so that a start without the variable
//   (from a cron job, a terminal without the session's environment) finds
//   what a start with it made;
// - /tmp/runtime-<user name>, made owner-only if needed. Never $TMPDIR,
//   which differs between environments just as the variable does.
// Empty when none of them can be had (the last one belongs to somebody
// else, or is no folder).
QString runtimeFolder();
