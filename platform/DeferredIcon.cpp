/*
 * Makes a QIcon that knows its files' paths and declared sizes but builds the real icon only when
 * a drawing or size query needs it. Those calls go through loaded(), which fills the icon once and
 * then forwards to it. The list of sizes and the null test are answered from the file list alone.
 */
#include "platform/DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>

#include <memory>
#include <optional>

namespace {

class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(QList<IconFile> files)
        : files_(std::move(files))
    {
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().pixmap(size, mode, state);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().actualSize(size, mode, state);
    }

    // What the files are declared to hold, without reading them: window
    // icons are built from this list.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        // Sizes are declared for the plain state only; the other modes and states report none.
        if (mode != QIcon::Normal || state != QIcon::Off)
            return {};
        QList<QSize> sizes;
        for (const IconFile& file : files_)
            sizes << file.size;
        return sizes;
    }

    // Tells whether files were listed, not whether they can be read, as finding that out would
    // mean loading them.
    bool isNull() override { return files_.isEmpty(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    // Copies the pointer and not the icon, so a copy made before loading still profits when either
    // one loads.
    DeferredIconEngine(const DeferredIconEngine& other)
        : QIconEngine(other)
        , files_(other.files_)
        , icon_(other.icon_)
    {
    }

    const QIcon& loaded()
    {
        // Tests whether the optional was filled, not whether the icon has an image, so files that
        // gave nothing are not tried again.
        if (!*icon_) {
            icon_->emplace();
            for (const IconFile& file : files_)
                (*icon_)->addFile(file.path, file.size);
        }
        return **icon_;
    }

    QList<IconFile> files_;
    // Shared by copies: one decoding for every window that carries the icon.
    std::shared_ptr<std::optional<QIcon>> icon_ = std::make_shared<std::optional<QIcon>>();
};

} // namespace

QIcon deferredIcon(const QList<IconFile>& files) { return QIcon(new DeferredIconEngine(files)); }
