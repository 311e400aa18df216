/*
 * Turns the description of a list window into widgets, queries and menus. The small functions at
 * the top only fill MenuEntry values; nothing is created until buildListFrame walks through them.
 * That function builds from the outside in: layout, panel, grid and memo first, then the queries,
 * then the ListMechanics that ties them together, and the menus last, since delay items need the
 * mechanics. Pointers to the window's members travel inside the description and are filled on the
 * way.
 */
#include "lists/listframe.h"

#include "platform/db/query.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/form.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace lists {

// An empty handler is allowed: addItem then connects nothing. A null action means that the window
// keeps no pointer to the item.
MenuEntry item(const char* name, const QString& caption, const QKeySequence& shortcut,
               std::function<void()> handler, QAction** action)
{
    MenuEntry e;
    e.name = name;
    e.caption = caption;
    e.shortcut = shortcut;
    e.handler = std::move(handler);
    e.action = action;
    return e;
}

// With an empty handler the item merely switches its mark, and the window reads the state when it
// needs it.
MenuEntry checkItem(const char* name, const QString& caption, bool checked,
                    std::function<void()> handler, QAction** action)
{
    MenuEntry e = item(name, caption, {}, std::move(handler), action);
    e.checkable = true;
    e.checked = checked;
    return e;
}

MenuEntry separator()
{
    MenuEntry e;
    e.kind = MenuEntry::Separator;
    return e;
}

// The entries are nested by value, so submenus may go to any depth. A window that wants a pointer
// to the submenu sets the menu field of the result itself.
MenuEntry submenu(const char* name, const QString& caption, QVector<MenuEntry> entries)
{
    MenuEntry e;
    e.kind = MenuEntry::Submenu;
    e.name = name;
    e.caption = caption;
    e.entries = std::move(entries);
    return e;
}

// Only the number is stored, because the list whose delay it sets does not exist yet when a window
// describes its menus. fillMenu makes the handler.
MenuEntry delayItem(const char* name, const QString& caption, int ms)
{
    MenuEntry e;
    e.kind = MenuEntry::Delay;
    e.name = name;
    e.caption = caption;
    e.delayMs = ms;
    return e;
}

namespace {

// Calls itself for submenus. The entries are const, yet the action and menu pointers in them lead
// to members of the window, which are written here.
void fillMenu(QMenu* menu, const QVector<MenuEntry>& entries, ListMechanics* list)
{
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
        case MenuEntry::Separator:
            menu->addSeparator();
            break;
        case MenuEntry::Submenu: {
            QMenu* sub = menu->addMenu(e.caption);
            sub->setObjectName(QString::fromLatin1(e.name));
            if (e.menu)
                *e.menu = sub;
            fillMenu(sub, e.entries, list);
            break;
        }
        case MenuEntry::Delay: {
            const int ms = e.delayMs;
            // The handler copies the pointer and the number rather than referring to the entry,
            // which is gone once buildListFrame returns.
            ListMechanics::addItem(menu, e.name, e.caption, {}, [list, ms] { list->setDelay(ms); });
            break;
        }
        case MenuEntry::Item: {
            QAction* a = ListMechanics::addItem(menu, e.name, e.caption, e.shortcut, e.handler);
            // Setting the mark emits toggled but not triggered, so the item's handler does not run
            // while the menu is being built.
            if (e.checkable) {
                a->setCheckable(true);
                a->setChecked(e.checked);
            }
            // A hidden item is still created, so that the window's member points to a real action.
            if (!e.visible)
                a->setVisible(false);
            if (e.action)
                *e.action = a;
            break;
        }
        }
    }
}

} // namespace

ListFrame buildListFrame(ui::Form* window, FrameSpec spec)
{
    ListFrame f;
    window->setObjectName(QString::fromLatin1(spec.objectName));
    window->setWindowTitle(spec.title);
    window->resize(spec.size);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    f.menuBar = ui::named(new QMenuBar(window), "MainMenu1", QStringLiteral("меню"));
    layout->setMenuBar(f.menuBar);
    f.panel = ui::named(new QWidget(window), "Panel1", QStringLiteral("фильтры"));
    f.panel->setFixedHeight(spec.panelHeight);
    layout->addWidget(f.panel);
    f.grid = ui::named(new ui::DBGrid(window), "DBGrid1", spec.gridName);
    layout->addWidget(f.grid, 1);

    const HeadingDef& h = spec.heading;
    f.heading = ui::named(new QLabel(h.text, f.panel), h.name, h.text);
    f.heading->setGeometry(h.geometry);
    f.heading->setWordWrap(h.wordWrap);
    QFont big = f.heading->font();
    big.setPixelSize(h.pixelSize);
    big.setBold(true);
    f.heading->setFont(big);
    // An invalid colour leaves the label with the palette of the style.
    if (h.colour.isValid()) {
        QPalette p = f.heading->palette();
        p.setColor(QPalette::WindowText, h.colour);
        f.heading->setPalette(p);
    }

    const MemoDef& m = spec.memo;
    f.memo = ui::named(new ui::DBMemo(f.panel), "DBMemo1", m.accessibleName);
    if (!m.toolTip.isEmpty())
        f.memo->setToolTip(m.toolTip);
    f.memo->setGeometry(m.geometry);
    if (m.base.isValid()) {
        QPalette p = f.memo->palette();
        p.setColor(QPalette::Base, m.base);
        f.memo->setPalette(p);
    }

    if (spec.panelControls)
        spec.panelControls(f.panel);

    // The window is the parent and so the owner of both queries. Without secondQuery, query2 stays
    // null in the result.
    f.query1 = new db::Query(window);
    f.query1->setObjectName(QStringLiteral("Query1"));
    if (spec.secondQuery) {
        f.query2 = new db::Query(window);
        f.query2->setObjectName(QStringLiteral("Query2"));
    }

    // Only spec.list is moved out; the memo, the menus and the first statement are still read from
    // spec below. The mechanics need the panel, query and grid made above, and add their own boxes
    // and counter to the panel.
    f.list = new ListMechanics(window, f.panel, f.query1, f.grid, std::move(spec.list));
    f.list->rowCounter()->setGeometry(spec.counterGeometry);
    f.memo->bind(f.query1, m.field);

    for (const MenuDef& d : spec.menus) {
        QMenu* menu = f.menuBar->addMenu(d.caption);
        menu->setObjectName(QString::fromLatin1(d.name));
        if (d.keepSeparators)
            menu->setSeparatorsCollapsible(false);
        // Set before the entries are filled in, as with submenus.
        if (d.menu)
            *d.menu = menu;
        fillMenu(menu, d.entries, f.list);
    }

    // This only stores the statement and watches for the window's show event. The caller can
    // therefore still copy the frame into its members and register inputs before any data is read.
    f.list->openWhenShown(spec.firstStatement);
    return f;
}

} // namespace lists
