#pragma once

#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>

// An icon drawn from image files, one per size, that reads none of them
// until a size is first asked for. The toolkit's own file icon decodes every
// file when it is built, which costs start-up time on platforms that never
// show a window icon at all.
struct IconFile {
    QSize size;
    QString path;
};

QIcon deferredIcon(const QList<IconFile>& files);
