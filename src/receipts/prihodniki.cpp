/*
 * Sets up the window that lists goods receipts, with their filters, menus and column layout.
 * Nearly everything is described as data: listSpec() gives the query, columns and filter boxes,
 * the constructor adds menus and geometry, and lists::buildListFrame() turns it all into controls.
 * The constructor then copies the resulting pointers into the form's members. After that the
 * handlers are thin: refreshing and saving widths go to list_, while adding, editing and deleting
 * go to the receipt commands.
 */
#include "receipts/prihodniki.h"

#include "exchange/export.h"
#include "lists/listframe.h"
#include "platform/db/query.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "receipts/receipt_commands.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

TForm_prihod* Form_prihod = nullptr;

using lists::BoxKind;
using lists::WherePart;

namespace {

// The statement stored with the window: the list without filter or order.
QStringList baseLines()
{
    // The where clause joins each receipt to its item, so a receipt whose nomen_id matches no row
    // of nomen does not appear. That is why the receipt editor checks that the item still exists
    // before storing a new one.
    return {QStringLiteral(" select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, "
                           "prihod.dayPR , prihod.ot, prihod.notes"),
            QStringLiteral(" from prihod, nomen"), QStringLiteral(" where prihod.nomen_id=nomen.id")};
}

} // namespace

lists::ListSpec TForm_prihod::listSpec()
{
    lists::ListSpec s;
    // The head already ends in a where clause with the join condition, so whereStart below is
    // blank and brings no keyword of its own.
    s.head = baseLines();
    s.head << QStringLiteral(" ");
    s.whereStart = QStringLiteral("  ");
    // The entries keep the order of the select list in baseLines(); a column added there needs its
    // entry at the same place here.
    s.columns = {
        {QStringLiteral("id"), QStringLiteral("id"), 15},
        {QStringLiteral("artikul"), QStringLiteral("артикул"), 15},
        {QStringLiteral("name"), QStringLiteral("название"), 30},
        {QStringLiteral("kolvo"), QStringLiteral("кол-во"), 15},
        {QStringLiteral("dayPR"), QStringLiteral("дата"), 15},
        {QStringLiteral("ot"), QStringLiteral("поставщик"), 15},
        {QStringLiteral("notes"), QStringLiteral("прим"), 15},
    };
    // All filter boxes share this top and height, and each starts where the one before ends: Edit1
    // covers 15 to 95, Edit2 95 to 175, Edit3 175 to 335. Widening one means shifting those to its
    // right.
    const int row = 98, h = 21;
    s.boxes = {
        {"Edit1", QStringLiteral("id"), BoxKind::Number, QStringLiteral("id"), true, {}, {15, row, 80, h}},
        {"Edit2", QStringLiteral("Artikul"), BoxKind::UpperLike, QStringLiteral("artikul"), true, {},
         {95, row, 80, h}},
        {"Edit3", QStringLiteral("name"), BoxKind::UpperLike, QStringLiteral("name"), true, {},
         {175, row, 160, h}},
        {"Edit4", QStringLiteral("kolvo"), BoxKind::Number, QStringLiteral("kolvo"), true, {},
         {335, row, 80, h}},
        {"Edit5", QString(), BoxKind::UpperLike, QStringLiteral("dayPR"), true, {}, {415, row, 80, h},
         true},
        {"Edit6", QStringLiteral("ot"), BoxKind::UpperLike, QStringLiteral("ot"), true, {},
         {495, row, 80, h}},
        {"Edit7", QStringLiteral("notes"), BoxKind::Like, QStringLiteral("notes"), false, {},
         {575, row, 80, h}},
    };
    // The names must match those in s.boxes. Edit5 is left out although it has a box for dayPR:
    // the Date part stands in its place, so dates are filtered by the date controls.
    s.where = {
        {WherePart::Box, QStringLiteral("Edit1"), {}},
        {WherePart::Box, QStringLiteral("Edit2"), {}},
        {WherePart::Box, QStringLiteral("Edit3"), {}},
        {WherePart::Box, QStringLiteral("Edit4"), {}},
        {WherePart::Date, {}, {}},
        {WherePart::Box, QStringLiteral("Edit6"), {}},
        {WherePart::Box, QStringLiteral("Edit7"), {}},
    };
    s.dateField = QStringLiteral("dayPR");
    s.dateStart1 = s.dateStart2 = QDate(2003, 8, 15); // the date stored with the window
    s.dateCheckGeometry = {440, 4, 120, 18};
    s.dateGroupGeometry = {440, 24, 310, 50};
    // Edit5 is in neither chain. Edit7 is left out of this one but is in downToGrid, so Down leads
    // from it to the grid while Enter does not move on from it.
    s.enterChain = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit6")};
    s.downToGrid = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit6"), QStringLiteral("Edit7")};
    s.widthFile = QStringLiteral("prihodniki.ini");
    s.createMissingWidthFile = true;
    s.stopTimerOnFailure = true;
    // One second, the same delay as the "1 сек" entry in the delay menu; keep the two in step.
    s.delayMs = 1000;
    return s;
}

TForm_prihod::TForm_prihod(QWidget* parent) : ui::Form(parent)
{
    using lists::delayItem;
    using lists::item;
    using lists::separator;
    // An empty key sequence, for menu entries that have no shortcut.
    const QKeySequence none;

    lists::FrameSpec f;
    f.objectName = "Form_prihod";
    f.title = QStringLiteral("приход товара");
    f.size = {800, 450};
    f.panelHeight = 123;
    f.gridName = QStringLiteral("список прихода товара");
    f.heading = {"Label1", QStringLiteral("список прихода товара"), {8, 4, 220, 24}, 16, QColor()};
    f.memo = {QStringLiteral("примечания"), QString(), {230, 4, 200, 70}, QStringLiteral("notes"),
              QColor(192, 192, 192)};
    f.list = listSpec();
    f.counterGeometry = {8, 34, 200, 16};
    // The handlers capture this and read members such as list_ and Query1 only when an entry is
    // clicked. They can therefore be written here, although those members are assigned only after
    // the frame is built.
    f.menus = {
        {"N1",
         QStringLiteral("приходник"),
         {item("N_add", QStringLiteral("добавить"), QKeySequence(Qt::Key_Insert),
               [this] { N_addClick(); }, &N_add),
          item("N_edit", QStringLiteral("поправить"), QKeySequence(Qt::Key_F4),
               [this] { N_editClick(); }, &N_edit),
          item("N_del", QStringLiteral("удалить"), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
               [this] { N_delClick(); }, &N_del),
          lists::checkItem("N_ask_del", QStringLiteral("Спрашивать перед удалением"), true, {},
                           &N_ask_del),
          separator(),
          item("N6", QStringLiteral("выход"), none, [this] { N6Click(); }, &N6),
          separator(),
          item("showSQL1", QStringLiteral("showSQL"), none, [this] { list_->showSql(); },
               &showSQL1)}},
        {"N8",
         QStringLiteral("таблица"),
         {item("N_update", QStringLiteral("ообновить данные"), QKeySequence(Qt::Key_F5),
               [this] { N_updateClick(); }, &N_update),
          item("N10", QStringLiteral("запомнить ширину колонок"), QKeySequence(Qt::Key_F2),
               [this] { N10Click(); }, &N10)}},
        {"N11",
         QStringLiteral("печать"),
         {item("Excel1", QStringLiteral("в Excel"), QKeySequence(Qt::CTRL | Qt::Key_P),
               [this] { exchange::exportReceipts(*Query1); }, &Excel1)}},
        {"N12",
         QStringLiteral("задержка"),
         {delayItem("N011", QStringLiteral("0,1 сек"), 100),
          delayItem("N051", QStringLiteral("0,5 сек"), 500),
          delayItem("N13", QStringLiteral("1 сек"), 1000),
          delayItem("N2c1", QStringLiteral("2 cек"), 2000), // Latin c, as the caption always was
          delayItem("N51", QStringLiteral("5 сек"), 5000)}},
    };
    // The plain join without any filter, taken from the same function as the head in listSpec(),
    // so the two cannot drift apart.
    f.firstStatement = baseLines();

    // f is moved from here, so anything the window needs must be put into it above this line.
    const lists::ListFrame frame = lists::buildListFrame(this, std::move(f));
    MainMenu1 = frame.menuBar;
    Panel1 = frame.panel;
    DBGrid1 = frame.grid;
    Label1 = frame.heading;
    DBMemo1 = frame.memo;
    Query1 = frame.query1;
    list_ = frame.list;
    Timer1 = list_->timer();
    Label_recodcount = list_->rowCounter();
    // Boxes are looked up by the names given in listSpec(); renaming one there means changing it
    // here, in s.where and in the key chains too.
    Edit1 = list_->box(QStringLiteral("Edit1"));
    Edit2 = list_->box(QStringLiteral("Edit2"));
    Edit3 = list_->box(QStringLiteral("Edit3"));
    Edit4 = list_->box(QStringLiteral("Edit4"));
    Edit5 = list_->box(QStringLiteral("Edit5"));
    Edit6 = list_->box(QStringLiteral("Edit6"));
    Edit7 = list_->box(QStringLiteral("Edit7"));
    CheckBox1 = list_->dateCheck();
    GroupBox1 = list_->dateGroup();
    ComboBox1 = list_->dateMode();
    DateTimePicker1 = list_->date1();
    DateTimePicker2 = list_->date2();

    // A double click on a row does the same as F4.
    connect(DBGrid1, &ui::DBGrid::rowDoubleClicked, this, &TForm_prihod::N_editClick);

    // Has to come after the assignments above, because it uses ComboBox1.
    FormCreate();
}

// Starts the date filter in the first mode of its list.
void TForm_prihod::FormCreate() { ComboBox1->setCurrentIndex(0); }

void TForm_prihod::N_updateClick() { list_->refresh(); }

void TForm_prihod::N10Click() { list_->saveWidths(); }

void TForm_prihod::Timer1Timer() { list_->timerTick(); }

// These commands get the whole window, not just the current row. The menu entries, their shortcuts
// and the double click all end here, so each action has a single entry point.
void TForm_prihod::N_addClick() { AddReceipts(*this); }
void TForm_prihod::N_editClick() { EditReceipt(*this); }
void TForm_prihod::N_delClick() { DeleteReceipt(*this); }

void TForm_prihod::N6Click() { closeWindow(); }
