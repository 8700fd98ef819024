#include "about/QuenvaleLogo.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>

namespace {
QPixmap cachedLogo;
bool logoInitialised = false;
} // namespace

QPixmap Quenvale_Logo()
{
    if (!logoInitialised) {
        cachedLogo = QPixmap();
        logoInitialised = true;
    }
    if (!cachedLogo.isNull())
        return cachedLogo;
    for (const QString& folder : resourceFolders()) {
        const QString path = QDir(folder).filePath(QStringLiteral("Quenvale_Logo.png"));
        if (!QFileInfo(path).isFile())
            continue;
        QPixmap picture;
        if (picture.load(path)) {
            cachedLogo = picture;
            break;
        }
    }
    return cachedLogo;
}
