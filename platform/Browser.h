#pragma once

#include <QUrl>

// Opens url in the user's web browser, the desktop's choice; false when the
// desktop could not hand it to one.
bool openInBrowser(const QUrl& url);
