/*
 * Passes the address to the desktop and returns its answer unchanged.
 */
#include "platform/Browser.h"

#include <QDesktopServices>

bool openInBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }
