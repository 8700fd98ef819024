/*
 * Builds the File and Edit menus once and lends the same two QMenu objects to each window passed
 * to attach(). The constructor fills them through appendItem(), which also decides where a
 * triggered item goes: to the front window's handler, or to the text field that has the focus.
 * Focus changes and menuHandlersChanged both lead to refreshEnabled(), which enables the program's
 * own two items by what the front window can handle. instance() builds the object on first
 * request, so the application object must exist by then, and release() has to run before that
 * object goes.
 */
#include "menus/MenuBar1.h"

#include "platform/Window.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <utility>

namespace {
// A plain pointer, not a static object: the menus are widgets and must go
// before the application object, never from exit handlers after it.
MenuBar1*& sharedMenuBar()
{
    // Returned by reference, so that instance() and release() change this one pointer and not a
    // copy.
    static MenuBar1* bar = nullptr;
    return bar;
}

// Items whose commands the program answers itself; the rest are the
// toolkit's own (quit and the standard editing commands).
bool isProgramCommand(const QString& name)
{
    return name == QLatin1String("Acercade") || name == QLatin1String("MenuItemPreferencias");
}
} // namespace

MenuBar1* MenuBar1::instance()
{
    MenuBar1*& bar = sharedMenuBar();
    if (!bar)
        bar = new MenuBar1();
    return bar;
}

// The pointer is cleared before the delete starts, and a second call deletes nullptr, which does
// nothing.
void MenuBar1::release() { delete std::exchange(sharedMenuBar(), nullptr); }

MenuBar1::MenuBar1()
{
    // Both menus must exist before refreshEnabled() runs: it searches them through item(), which
    // uses the menu pointers without a null check.
    Untitled0();
    Untitled1();
    // lastActive_ changes only when the active window is a Window. When a dialog comes up or the
    // program loses the focus, it keeps the earlier one for frontWindow() to fall back on.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (auto* w = qobject_cast<Window*>(QApplication::activeWindow()))
            lastActive_ = w;
        refreshEnabled();
    });
    refreshEnabled();
}

// Defined here because the unique_ptr members need the full QMenu type to delete it, and the
// header only declares that class.
MenuBar1::~MenuBar1() = default;

void MenuBar1::Untitled0()
{
    fileMenu_ = std::make_unique<QMenu>(QStringLiteral("&Archivo"));
    fileMenu_->setObjectName(QStringLiteral("FileMenu"));
    fileMenu_->menuAction()->setObjectName(QStringLiteral("FileMenu"));
    // FileQuit is no program command and does not begin with "Edit", so appendItem() leaves it
    // unconnected and it is wired here.
    QAction* quit = appendItem(
        QStringLiteral("FileMenu"), QStringLiteral("FileQuit"), QStringLiteral("&Salir"), QStringLiteral("Ctrl+Q"));
    // Replaces the NoRole that appendItem() has just set, so this must come after that call.
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); });
}

void MenuBar1::Untitled1()
{
    // The menu has to be stored and named before the first item is added, because appendItem()
    // finds it again by object name.
    editMenu_ = std::make_unique<QMenu>(QStringLiteral("&Edición"));
    editMenu_->setObjectName(QStringLiteral("EditMenu"));
    editMenu_->menuAction()->setObjectName(QStringLiteral("EditMenu"));
    const QString edit = QStringLiteral("EditMenu");
    appendItem(edit, QStringLiteral("EditUndo"), QStringLiteral("&Deshacer"), QStringLiteral("Ctrl+Z"));
    appendSeparator(edit, QStringLiteral("UntitledMenu1"));
    appendItem(edit, QStringLiteral("EditCut"), QStringLiteral("Cor&tar"), QStringLiteral("Ctrl+X"));
    appendItem(edit, QStringLiteral("EditCopy"), QStringLiteral("&Copiar"), QStringLiteral("Ctrl+C"));
    appendItem(edit, QStringLiteral("EditPaste"), QStringLiteral("&Pegar"), QStringLiteral("Ctrl+V"));
    appendItem(edit, QStringLiteral("EditClear"), QStringLiteral("&Borrar"), QString());
    appendSeparator(edit, QStringLiteral("UntitledMenu0"));
    appendItem(edit, QStringLiteral("EditSelectAll"), QStringLiteral("Seleccionar &Todo"), QStringLiteral("Ctrl+A"));
    appendSeparator(edit, QStringLiteral("UntitledSeparator0"));
    appendItem(edit, QStringLiteral("Acercade"), QStringLiteral("Acerca de ..."), QStringLiteral("Ctrl+."));
    appendSeparator(edit, QStringLiteral("UntitledSeparator"));
    appendItem(edit, QStringLiteral("MenuItemPreferencias"), QStringLiteral("Preferencias"), QStringLiteral("Ctrl+,"));
}

// Gives nullptr for an unknown name or a menu not built yet. appendItem() and appendSeparator()
// use the result unchecked, so they may be called only with the name of a built menu.
QMenu* MenuBar1::menuNamed(const QString& name) const
{
    if (fileMenu_ && fileMenu_->objectName() == name)
        return fileMenu_.get();
    if (editMenu_ && editMenu_->objectName() == name)
        return editMenu_.get();
    return nullptr;
}

QAction* MenuBar1::appendItem(
    const QString& menuName, const QString& name, const QString& text, const QString& shortcut)
{
    QMenu* menu = menuNamed(menuName);
    // The menu is the action's parent and deletes it along with itself.
    auto* action = new QAction(text, menu);
    action->setObjectName(name);
    action->setShortcut(QKeySequence(shortcut, QKeySequence::PortableText));
    // The menus live in several windows' menu bars at once; an application-wide
    // shortcut fires once, in whichever window is in front.
    action->setShortcutContext(Qt::ApplicationShortcut);
    // Acting on the field, not on the menu, keeps the menu role neutral.
    action->setMenuRole(QAction::NoRole);
    menu->addAction(action);
    // The name alone picks the route: "Acercade" sits in the Edit menu but goes to the front
    // window, while "EditCopy" goes to the focused field. A new item that fits neither test needs
    // a connection of its own.
    if (isProgramCommand(name))
        connect(action, &QAction::triggered, this, [this, name] { dispatchToFrontWindow(name); });
    else if (name.startsWith(QLatin1String("Edit")))
        connect(action, &QAction::triggered, this, [this, name] { editFocusedField(name); });
    return action;
}

QAction* MenuBar1::appendSeparator(const QString& menuName, const QString& name)
{
    QAction* separator = menuNamed(menuName)->addSeparator();
    separator->setObjectName(name);
    return separator;
}

void MenuBar1::attach(Window* window)
{
    QMenuBar* bar = window->menuBar();
    // The test lets attach() be called again for the same window. addMenu() does not take
    // ownership, so the unique_ptr members remain the owners however many bars show the menus.
    if (!bar->actions().contains(fileMenu_->menuAction()))
        bar->addMenu(fileMenu_.get());
    if (!bar->actions().contains(editMenu_->menuAction()))
        bar->addMenu(editMenu_.get());
    // Qt::UniqueConnection works only with pointers to member functions, so a lambda in place of
    // refreshEnabled would not be recognised as a duplicate.
    connect(window, &Window::menuHandlersChanged, this, &MenuBar1::refreshEnabled, Qt::UniqueConnection);
}

QList<QMenu*> MenuBar1::menus() const { return {fileMenu_.get(), editMenu_.get()}; }

QAction* MenuBar1::item(const QString& name) const
{
    for (QMenu* menu : menus()) {
        // A menu's own title is matched before its items, so "EditMenu" yields the action that
        // stands for the whole menu in a bar.
        if (menu->menuAction()->objectName() == name)
            return menu->menuAction();
        for (QAction* action : menu->actions())
            if (action->objectName() == name)
                return action;
    }
    return nullptr;
}

Window* MenuBar1::frontWindow() const
{
    // The cast gives nullptr for an active dialog as well as for no active window, and both cases
    // go on to lastActive_.
    if (auto* w = qobject_cast<Window*>(QApplication::activeWindow()))
        return w;
    // Without a window manager nothing may be active; commands then go to
    // the window that was in front last.
    if (lastActive_ && !lastActive_->isClosed() && lastActive_->isVisible())
        return lastActive_;
    return nullptr;
}

void MenuBar1::refreshEnabled()
{
    Window* front = frontWindow();
    // Only the program's own items are switched here; quit and the editing items are left as they
    // are.
    for (const QString& name : {QStringLiteral("Acercade"), QStringLiteral("MenuItemPreferencias")})
        if (QAction* action = item(name))
            action->setEnabled(front && front->hasMenuHandler(name));
}

void MenuBar1::dispatchToFrontWindow(const QString& itemName)
{
    // The front window is looked up when the item is triggered, not when it was connected. With
    // none, the command is dropped.
    if (Window* front = frontWindow())
        front->handleMenuItem(itemName);
}

void MenuBar1::editFocusedField(const QString& itemName)
{
    // Only a QLineEdit is served; with the focus on another kind of widget the command does
    // nothing.
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!field)
        return;
    // The toolkit's editing calls change even a read-only field's text;
    // only its keys are held back.
    const bool edits = itemName == QLatin1String("EditUndo") || itemName == QLatin1String("EditCut")
        || itemName == QLatin1String("EditPaste") || itemName == QLatin1String("EditClear");
    // Copying and selecting all stay available in a read-only field, since they leave its text
    // alone.
    if (edits && field->isReadOnly())
        return;
    if (itemName == QLatin1String("EditUndo"))
        field->undo();
    else if (itemName == QLatin1String("EditCut"))
        field->cut();
    else if (itemName == QLatin1String("EditCopy"))
        field->copy();
    else if (itemName == QLatin1String("EditPaste"))
        field->paste();
    else if (itemName == QLatin1String("EditClear"))
        field->del();
    else if (itemName == QLatin1String("EditSelectAll"))
        field->selectAll();
}
