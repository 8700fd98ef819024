#pragma once

#include "platform/Errors.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <type_traits>

class QAction;

// A window built the way every window of the program is: Layout, then
// CreateControls, then AddMenuHandlers, then Open; controls are registered
// by name; menu commands reach the handlers the window registered by item name.
class Window : public QMainWindow {
    Q_OBJECT
public:
    using MenuHandler = std::function<bool()>;

    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    // Runs the construction events, then shows the window: every window is
    // visible from creation. Called once, right after the object exists.
    void construct();

    // True once the window has been closed: it is no longer the shared instance.
    bool isClosed() const { return closed_; }

    // Control registered under name, or NilObjectException.
    template <typename T> T* control(const QString& name) const
    {
        T* found = qobject_cast<T*>(controls_.value(name).data());
        if (!found)
            throw NilObjectException(name);
        return found;
    }

    // The item of this window's menu bar with that name, or nullptr.
    QAction* MenuItem(const QString& name) const;

    void AddMenuHandler(const QString& itemName, MenuHandler handler);
    bool hasMenuHandler(const QString& itemName) const;
    // Runs the handler registered for the item; false when there is none.
    bool handleMenuItem(const QString& itemName);

signals:
    // A handler was added: whoever shows this window's menus may need to
    // enable the item.
    void menuHandlersChanged();

protected:
    virtual void Layout() { }
    virtual void CreateControls() { }
    virtual void AddMenuHandlers() { }
    virtual void Event_Open() { }
    virtual void Event_Close() { }
    // Every key press that reaches the window (one the focused control did not take).
    virtual bool Event_KeyDown(QKeyEvent*) { return false; }

    // The content area: controls sit on it at fixed positions.
    QWidget* content() const { return content_; }
    void setContentSize(int width, int height);
    // Title bar buttons: close and minimise always, never maximise.
    void setFixedFrame();

    template <typename T> T* addControl(const QString& name, int left, int top, int width, int height)
    {
        auto* c = new T(content_);
        placeControl(c, name, left, top, width, height);
        return c;
    }
    void registerControl(const QString& name, QObject* control);

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeControl(QWidget* c, const QString& name, int left, int top, int width, int height);

    QWidget* content_;
    QHash<QString, QPointer<QObject>> controls_;
    QHash<QString, MenuHandler> menuHandlers_;
    bool closed_ = false;
};

// Shows a window in front of the others, restored if it was minimized, with
// the keyboard focus: what a user expects of a command that opens it.
void bringToFront(QWidget* window);

// The one instance of a window class: the first request builds it, later
// requests get the same window until it is closed; then the next request
// builds a new one.
template <typename T> class SharedInstance {
public:
    // How a new instance is built: a window that needs what the program
    // owns (the watch, the settings) is handed it here. By default `new T()`.
    static void setFactory(std::function<T*()> factory) { factory_ = std::move(factory); }

    static T* get()
    {
        if (!instance_ || instance_->isClosed()) {
            T* window = make();
            instance_ = window;
            window->construct();
        }
        return instance_.data();
    }
    // The open instance, or nullptr: never builds one.
    static T* existing() { return instance_ && !instance_->isClosed() ? instance_.data() : nullptr; }
    static void release()
    {
        delete instance_.data();
        instance_.clear();
    }

private:
    static T* make()
    {
        if (factory_)
            return factory_();
        if constexpr (std::is_default_constructible_v<T>)
            return new T();
        else
            throw NilObjectException(QString::fromLatin1(T::staticMetaObject.className()));
    }

    static inline QPointer<T> instance_;
    static inline std::function<T*()> factory_;
};
