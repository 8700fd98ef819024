/*
 * Builds a window through virtual hooks run in a fixed order, then passes menu commands, key
 * presses and closing on to the subclass. The hooks run from construct() and not from the
 * constructor, where virtual calls would not reach the subclass. Controls and menu handlers are
 * kept in two hashes keyed by name.
 */
#include "platform/Window.h"

#include "platform/Dispatch.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>

Window::Window(QWidget* parent)
    : QMainWindow(parent)
    , content_(new QWidget(this))
{
    setCentralWidget(content_);
    setAttribute(Qt::WA_DeleteOnClose);
}

Window::~Window()
{
    // Hidden while still whole: losing the focus notifies whoever watches
    // the focus, who must not meet a half-destroyed window.
    if (isVisible())
        hide();
}

void Window::construct()
{
    Layout();
    CreateControls();
    AddMenuHandlers();
    // A failing Open still leaves a window the user can see and close.
    struct ShowAtEnd {
        Window* w;
        ~ShowAtEnd()
        {
            // Runs on a normal return and on an exception alike; a window that Event_Open closed
            // stays hidden.
            if (!w->closed_)
                w->show();
        }
    } showAtEnd{this};
    Event_Open();
}

void Window::setContentSize(int width, int height)
{
    content_->setFixedSize(width, height);
    // The window follows its layout's size hint, so the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void Window::setFixedFrame()
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowCloseButtonHint);
}

void Window::registerControl(const QString& name, QObject* control)
{
    control->setObjectName(name);
    // A repeated name replaces the earlier entry.
    controls_.insert(name, control);
}

void Window::placeControl(QWidget* c, const QString& name, int left, int top, int width, int height)
{
    registerControl(name, c);
    c->setGeometry(left, top, width, height);
}

QAction* Window::MenuItem(const QString& name) const
{
    // Searches the bar and one level below; items in nested submenus are not found.
    for (QAction* top : menuBar()->actions()) {
        if (top->objectName() == name)
            return top;
        if (QMenu* menu = top->menu())
            for (QAction* action : menu->actions())
                if (action->objectName() == name)
                    return action;
    }
    return nullptr;
}

void Window::AddMenuHandler(const QString& itemName, MenuHandler handler)
{
    menuHandlers_.insert(itemName, std::move(handler));
    emit menuHandlersChanged();
}

bool Window::hasMenuHandler(const QString& itemName) const { return menuHandlers_.contains(itemName); }

bool Window::handleMenuItem(const QString& itemName)
{
    const auto it = menuHandlers_.constFind(itemName);
    if (it == menuHandlers_.constEnd())
        return false;
    bool handled = false;
    // Copied because the handler may itself call AddMenuHandler, which can invalidate the
    // iterator.
    const MenuHandler handler = it.value();
    dispatch([&] { handled = handler(); });
    return handled;
}

void Window::closeEvent(QCloseEvent* event)
{
    // Set before Event_Close, so a SharedInstance request made from there builds a new window.
    closed_ = true;
    dispatch([this] { Event_Close(); });
    event->accept();
}

void Window::keyPressEvent(QKeyEvent* event)
{
    dispatch([&] { Event_KeyDown(event); });
    QMainWindow::keyPressEvent(event);
}

void bringToFront(QWidget* window)
{
    // Clears only the minimized bit, so a maximized window stays maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
