// An icon built from files reads them only when a size is first asked for,
// and then gives each size its own file's image.
#include "platform/DeferredIcon.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class TestDeferredIcon : public QObject {
    Q_OBJECT

private slots:
    void filesAreReadWhenFirstAsked()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QList<QPair<int, QRgb>> sizes{{16, qRgb(200, 0, 0)}, {32, qRgb(0, 0, 200)}};
        QList<IconFile> files;
        for (const auto& [size, colour] : sizes)
            files.append({QSize(size, size), dir.filePath(QStringLiteral("%1.png").arg(size))});

        // Built before the files exist: an icon that read them now would
        // have nothing to show later.
        const QIcon icon = deferredIcon(files);
        QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
        for (const auto& [size, colour] : sizes) {
            QImage image(size, size, QImage::Format_ARGB32);
            image.fill(colour);
            QVERIFY(image.save(dir.filePath(QStringLiteral("%1.png").arg(size))));
        }

        for (const auto& [size, colour] : sizes) {
            const QImage shown = icon.pixmap(QSize(size, size), 1.0).toImage();
            QCOMPARE(shown.size(), QSize(size, size));
            QCOMPARE(shown.pixel(size / 2, size / 2), colour);
        }
        // A copy that went its own way still shows the same images.
        QIcon copy = icon;
        copy.detach();
        QCOMPARE(copy.pixmap(QSize(32, 32), 1.0).toImage().pixel(16, 16), qRgb(0, 0, 200));
    }

    void noFilesIsNoIcon() { QVERIFY(deferredIcon({}).isNull()); }
};

QTEST_MAIN(TestDeferredIcon)
#include "tst_deferred_icon.moc"
