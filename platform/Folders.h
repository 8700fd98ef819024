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
