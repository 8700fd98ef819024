#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class Window;

// The program's one menu bar. Its two menus (and so the very same actions)
// are attached to every window's menu bar; commands of the program's own are
// handed, by item name, to the handlers of the frontmost window.
class MenuBar1 : public QObject {
    Q_OBJECT
public:
    static MenuBar1* instance();
    // Frees the menus; the next request builds them again.
    static void release();
    ~MenuBar1() override;

    // Puts the two menus in the window's menu bar and keeps their items'
    // enabled state in step with the handlers the window registers.
    void attach(Window* window);
    QList<QMenu*> menus() const;
    // The item of the tree with that name, or nullptr.
    QAction* item(const QString& name) const;

    // The window that receives commands: the active one, or the last one active.
    Window* frontWindow() const;
    void refreshEnabled();

private:
    MenuBar1();
    void Untitled0();
    void Untitled1();
    QMenu* menuNamed(const QString& name) const;
    QAction* appendItem(const QString& menuName, const QString& name, const QString& text, const QString& shortcut);
    QAction* appendSeparator(const QString& menuName, const QString& name);
    void dispatchToFrontWindow(const QString& itemName);
    void editFocusedField(const QString& itemName);

    std::unique_ptr<QMenu> fileMenu_;
    std::unique_ptr<QMenu> editMenu_;
    QPointer<Window> lastActive_;
};
