#include "about/QuenvaleLogo.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>

namespace {
// An image, not a pixmap: it outlives the application object, which a
// pixmap must not.
QImage cachedLogo;
bool logoInitialised = false;
} // namespace

QImage Quenvale_Logo()
{
    if (!logoInitialised) {
        cachedLogo = QImage();
        logoInitialised = true;
    }
    if (!cachedLogo.isNull())
        return cachedLogo;
    for (const QString& folder : resourceFolders()) {
        const QString path = QDir(folder).filePath(QStringLiteral("Quenvale_Logo.png"));
        if (!QFileInfo(path).isFile())
            continue;
        QImage picture;
        if (picture.load(path)) {
            cachedLogo = picture;
            break;
        }
    }
    return cachedLogo;
}
