#pragma once
// The frame of a list window, built once for the three lists: the menu bar from a
// description of its menus, the panel with the heading and the notes memo, the grid,
// the list's query and its mechanics (boxes, date filter, row counter, timer). The
// window keeps its designer-named members pointing into what is built here.
#include "lists/listwindow.h"

#include <QColor>
#include <QKeySequence>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QLabel;
class QMenu;
class QMenuBar;

namespace ui {
class DBGrid;
class DBMemo;
class Form;
} // namespace ui

namespace lists {

// A line of a menu: an item, a separator or a submenu.
struct MenuEntry {
    enum Kind { Item, Separator, Submenu, Delay };
    Kind kind = Item;
    const char* name = nullptr;
    QString caption;
    QKeySequence shortcut;
    std::function<void()> handler; // Item: may be empty (the item does nothing)
    QAction** action = nullptr;    // Item: the window's member to point at it
    bool checkable = false;
    bool checked = false;
    bool visible = true;
    int delayMs = 0;            // Delay: the typing delay the item sets
    QVector<MenuEntry> entries; // Submenu
    QMenu** menu = nullptr;     // Submenu: the window's member to point at it

    MenuEntry& hidden()
    {
        visible = false;
        return *this;
    }
};

// A menu of the menu bar.
struct MenuDef {
    const char* name;
    QString caption;
    QVector<MenuEntry> entries;
    QMenu** menu = nullptr;
    bool keepSeparators = false; // two separators in a row both show
};

MenuEntry item(const char* name, const QString& caption, const QKeySequence& shortcut,
               std::function<void()> handler, QAction** action = nullptr);
MenuEntry checkItem(const char* name, const QString& caption, bool checked,
                    std::function<void()> handler, QAction** action);
MenuEntry separator();
MenuEntry submenu(const char* name, const QString& caption, QVector<MenuEntry> entries);
MenuEntry delayItem(const char* name, const QString& caption, int ms);

// The heading label of the panel.
struct HeadingDef {
    const char* name;
    QString text;
    QRect geometry;
    int pixelSize;
    QColor colour; // invalid: the style's
    bool wordWrap = false;
};

// The notes memo of the panel, showing a field of the list's current row.
struct MemoDef {
    QString accessibleName;
    QString toolTip;
    QRect geometry;
    QString field;
    QColor base; // invalid: the style's
};

struct FrameSpec {
    const char* objectName;
    QString title;
    QSize size;
    int panelHeight;
    QString gridName; // the grid's accessible name
    HeadingDef heading;
    MemoDef memo;
    // The window's own panel controls, made after the memo and before the boxes, so
    // that Tab reaches them in their old order.
    std::function<void(QWidget* panel)> panelControls;
    bool secondQuery = false; // a Query2 beside Query1
    ListSpec list;
    QRect counterGeometry;
    QVector<MenuDef> menus;
    QStringList firstStatement; // the statement stored with the window, opened when first shown
};

// What the frame built, for the window's members.
struct ListFrame {
    QMenuBar* menuBar = nullptr;
    QWidget* panel = nullptr;
    ui::DBGrid* grid = nullptr;
    QLabel* heading = nullptr;
    ui::DBMemo* memo = nullptr;
    db::Query* query1 = nullptr;
    db::Query* query2 = nullptr;
    ListMechanics* list = nullptr;
};

// Builds the frame into `window`; the first statement opens when the window is
// first shown.
// The menus' member pointers are set before the statement opens.
ListFrame buildListFrame(ui::Form* window, FrameSpec spec);

} // namespace lists
