/*
 * Describes a list of rows joined from rashod and nomen, with its filter boxes, date filter, menus
 * and notes memo, and passes that description to the shared list frame, which builds the controls.
 * The constructor then copies the built controls into the window's members, and the handlers rely
 * on those members when they run. The handlers are thin: they forward to list_, to the issues
 * commands or to the exchange functions. The document-kind choice is kept in the caption of the
 * N_pokaz menu, which chooseKind writes and the next refresh reads back as a filter input.
 */
#include "issues/rashodniki5.h"

#include "exchange/export.h"
#include "exchange/import.h"
#include "issues/issue_commands.h"
#include "lists/listframe.h"
#include "platform/db/query.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

TForm_rashodniki* Form_rashodniki = nullptr;

using lists::BoxKind;
using lists::WherePart;

namespace {

// Each text is both the caption of a menu item and a state of the kind choice. The tail part in
// listSpec compares the caption of N_pokaz with the first two letter for letter, so item and
// condition must share one constant. kAll has no case there: it matches nothing and adds no
// condition.
const QString kOnlyReports = QStringLiteral("показывать только ОТЧЁТЫ");
const QString kOnlyIssues = QStringLiteral("показывать только РАСХОД");
const QString kAll = QStringLiteral("показывать ВСЁ");

// The statement stored with the window: the list without filter or order.
QStringList baseLines()
{
    // The join condition opens the where clause, so filters can follow it as further " and ..."
    // conditions. The id field is also what refreshKeepingRow looks up to find the current row
    // again after a reopen.
    return {QStringLiteral(" select rashod.id, nomen.artikul, nomen.name, "),
            QStringLiteral("        rashod.typ, rashod.dayR , rashod.kolvo,"),
            QStringLiteral("        rashod.ZakazN , rashod.office, rashod.otchet, rashod.notes, "
                           "rashod.nomen_id"),
            QStringLiteral(" from rashod, nomen"), QStringLiteral(" where rashod.nomen_id=nomen.id")};
}

} // namespace

lists::ListSpec TForm_rashodniki::listSpec()
{
    lists::ListSpec s;
    // statementLines appends the filter clause and then the sort to these lines, so the head has
    // to end inside the where clause.
    s.head = baseLines();
    s.head << QStringLiteral(" ") << QStringLiteral(" ");
    // Blanks are enough here because the where is already in the head. With reports chosen,
    // buildWhere turns them into "   and otchet='ОТЧЕТ'" before it comes to the boxes.
    s.whereStart = QStringLiteral("  ");
    // The order here is the order of the grid's columns. A click on a title sorts by the field
    // name as spelled here, and the boxes find their column by the same name, ignoring case.
    s.columns = {
        {QStringLiteral("id"), QStringLiteral("id"), 10},
        {QStringLiteral("artikul"), QStringLiteral("артикул"), 10},
        {QStringLiteral("name"), QStringLiteral("наименование"), 30},
        {QStringLiteral("typ"), QStringLiteral("тип"), 10},
        {QStringLiteral("dayR"), QStringLiteral("дата"), 10},
        {QStringLiteral("kolvo"), QStringLiteral("кол-во"), 10},
        {QStringLiteral("ZakazN"), QStringLiteral("заказ №"), 10},
        {QStringLiteral("office"), QStringLiteral("отдел"), 10},
        {QStringLiteral("otchet"), QStringLiteral("документ"), 10},
        {QStringLiteral("notes"), QStringLiteral("примечания"), 10},
        {QStringLiteral("nomen_id"), QStringLiteral("nomen_id"), 10},
    };
    const int row = 98, h = 21;
    // Edit5 is hidden and has no part in the where list, but it must stay. layoutBoxes moves on
    // only past columns that have a box, so without Edit5 over dayR the boxes from Edit6 on would
    // slide left by the width of the date column. Edit9 names no column and therefore keeps its
    // place above the row. The x and width given for the others last until the first successful
    // refresh.
    s.boxes = {
        {"Edit1", QStringLiteral("id"), BoxKind::Number, QStringLiteral("id"), true,
         QStringLiteral("поиск по id"), {15, row, 60, h}},
        {"Edit2", QStringLiteral("Artikul"), BoxKind::UpperLike, QStringLiteral("artikul"), true,
         QStringLiteral("поиск по арт."), {75, row, 60, h}},
        {"Edit3", QStringLiteral("name"), BoxKind::UpperLike, QStringLiteral("name"), true,
         QStringLiteral("поиск по Наимен."), {135, row, 160, h}},
        {"Edit4", QStringLiteral("typ"), BoxKind::UpperLike, QStringLiteral("typ"), true,
         QStringLiteral("поиск по Типу"), {295, row, 60, h}},
        {"Edit5", QString(), BoxKind::UpperLike, QStringLiteral("dayR"), true, {}, {355, row, 60, h},
         true},
        {"Edit6", QStringLiteral("kolvo"), BoxKind::Number, QStringLiteral("kolvo"), true,
         QStringLiteral("поиск по Кол. (>21 или <12)"), {415, row, 60, h}},
        {"Edit7", QStringLiteral("ZakazN"), BoxKind::UpperLike, QStringLiteral("ZakazN"), true,
         QStringLiteral("поиск по №зак."), {475, row, 60, h}},
        {"Edit8", QStringLiteral("Office"), BoxKind::UpperLike, QStringLiteral("office"), true,
         QStringLiteral("поиск по Офису."), {535, row, 60, h}},
        {"Edit9", QStringLiteral("notes"), BoxKind::Like, QString(), false,
         QStringLiteral("поиск в примечаниях (БольшиЕ и мАлЕнькие буквы имеют значение)"),
         {230, 52, 200, h}},
    };
    // Conditions are joined in this order. A box filters only if it is named here; the date part
    // stands where Edit5 would be.
    s.where = {
        // The document-kind choice: the caption of its menu.
        {WherePart::Tail,
         QStringLiteral("N_pokaz"),
         {{kOnlyReports, QStringLiteral(" and otchet='ОТЧЕТ'")},
          {kOnlyIssues, QStringLiteral(" and otchet='РАСХОД'")}}},
        {WherePart::Box, QStringLiteral("Edit1"), {}},
        {WherePart::Box, QStringLiteral("Edit2"), {}},
        {WherePart::Box, QStringLiteral("Edit3"), {}},
        {WherePart::Box, QStringLiteral("Edit4"), {}},
        {WherePart::Date, {}, {}},
        {WherePart::Box, QStringLiteral("Edit6"), {}},
        {WherePart::Box, QStringLiteral("Edit7"), {}},
        {WherePart::Box, QStringLiteral("Edit8"), {}},
        {WherePart::Box, QStringLiteral("Edit9"), {}},
    };
    // A non-empty date field makes ListMechanics build the date controls. The constructor and
    // FormCreate use them without a null check, so this must not be emptied on its own.
    s.dateField = QStringLiteral("dayR");
    s.dateStart1 = QDate::currentDate();
    s.dateStart2 = QDate::currentDate().addDays(-1);
    s.dateCheckGeometry = {440, 4, 120, 18};
    s.dateGroupGeometry = {440, 24, 310, 50};
    // Enter moves the focus along this chain. Edit5 is left out because a hidden box cannot take
    // the focus, and Enter in Edit9, the last one, is passed on to the box itself.
    s.enterChain = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit6"), QStringLiteral("Edit7"),
                    QStringLiteral("Edit8"), QStringLiteral("Edit9")};
    // Down leaves these boxes for the grid. Edit9 is not among them, so there the key stays with
    // the box.
    s.downToGrid = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit6"), QStringLiteral("Edit7"),
                    QStringLiteral("Edit8")};
    s.widthFile = QStringLiteral("rashodniki.ini");
    s.createMissingWidthFile = true;
    s.stopTimerOnFailure = true;
    // Milliseconds from the last change of a filter to the refresh. The delay menu offers 100,
    // 500, 1000, 2000 and 5000, so once one of them is chosen this value returns only with a new
    // window.
    s.delayMs = 200;
    return s;
}

TForm_rashodniki::TForm_rashodniki(QWidget* parent) : ui::Form(parent)
{
    using lists::delayItem;
    using lists::item;
    using lists::separator;
    const QKeySequence none;

    lists::FrameSpec f;
    f.objectName = "Form_rashodniki";
    f.title = QStringLiteral("РАСХОД товара и ОТЧЕТЫ");
    f.size = {800, 450};
    f.panelHeight = 123;
    f.gridName = QStringLiteral("список расходников и отчётов");
    f.heading = {"Label1", QStringLiteral("список расходников и отчётов"), {8, 4, 220, 44}, 16,
                 QColor(0, 128, 0), true};
    f.memo = {QStringLiteral("примечания"), QString(), {230, 4, 200, 44}, QStringLiteral("notes"),
              QColor(192, 192, 192)};
    // Called from within buildListFrame, when the panel exists but the constructor has not yet
    // filled the other members; it may use only its argument.
    f.panelControls = [this](QWidget* panel) {
        const QString hint = QStringLiteral("для сортировки списка нажмите на заголовке колонки");
        Label2 = ui::named(new QLabel(hint, panel), "Label2", hint);
        Label2->setGeometry(8, 74, 420, 16);
    };
    // The Excell1 handler dereferences Query2, which stays null without this.
    f.secondQuery = true;
    f.list = listSpec();
    f.counterGeometry = {8, 52, 200, 16};
    // The addresses of members given here are filled while the frame is built. The handlers
    // capture this and read list_, Query1 and Query2 when they are triggered, so it does no harm
    // that those are still unset at this point.
    f.menus = {
        {"N1",
         QStringLiteral("Документ"),
         {item("N_add_rashod", QStringLiteral("добавить РАСХОД"), QKeySequence(Qt::Key_Insert),
               [this] { N_add_rashodClick(); }, &N_add_rashod),
          item("N_add_otchet", QStringLiteral("добавить Отчёт"),
               QKeySequence(Qt::CTRL | Qt::Key_Insert), [this] { N_add_otchetClick(); },
               &N_add_otchet),
          item("N_edit", QStringLiteral("поправить"), QKeySequence(Qt::Key_F4),
               [this] { N_editClick(); }, &N_edit),
          item("N4", QStringLiteral("удалить"), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
               [this] { N4Click(); }, &N4),
          lists::checkItem("N_ask_del", QStringLiteral("Спрашивать перед удалением"), true, {},
                           &N_ask_del),
          item("N3", QStringLiteral("показать все документы"), QKeySequence(Qt::Key_F12),
               [this] { N3Click(); }, &N3),
          separator(),
          item("N6", QStringLiteral("выход"), none, [this] { N6Click(); }, &N6),
          separator(),
          item("showSQL1", QStringLiteral("showSQL"), none, [this] { list_->showSql(); },
               &showSQL1),
          item("load_from_Excel", QStringLiteral("загрузка из Excell"), none,
               [this] { exchange::importDocuments([this] { N_updateClick(); }); },
               &load_from_Excel)},
         &N1},
        {"N8",
         QStringLiteral("таблица"),
         {item("N_update", QStringLiteral("ообновить данные"), QKeySequence(Qt::Key_F5),
               [this] { N_updateClick(); }, &N_update),
          item("N10", QStringLiteral("запомнить ширину колонок"), QKeySequence(Qt::Key_F2),
               [this] { N10Click(); }, &N10)}},
        {"N11",
         QStringLiteral("печать"),
         {item("Excel1", QStringLiteral("в Excel"), QKeySequence(Qt::CTRL | Qt::Key_P),
               [this] { exchange::exportIssues(*Query1); }, &Excel1),
          item("Excell1", QStringLiteral("выгрузить в Excell"), none,
               [this] { exchange::exportRashodTable(*Query2); }, &Excell1)}},
        {"N12",
         QStringLiteral("задержка"),
         {delayItem("N011", QStringLiteral("0,1 сек"), 100),
          delayItem("N051", QStringLiteral("0,5 сек"), 500),
          delayItem("N13", QStringLiteral("1 сек"), 1000),
          delayItem("N2c1", QStringLiteral("2 cек"), 2000), // Latin c, as the caption always was
          delayItem("N51", QStringLiteral("5 сек"), 5000)}},
        {"N_pokaz",
         kAll,
         {item("N14", kOnlyReports, none, [this] { N14Click(); }, &N14),
          item("N15", kOnlyIssues, none, [this] { N15Click(); }, &N15),
          item("N16", kAll, none, [this] { N16Click(); }, &N16)},
         &N_pokaz},
    };
    // The unfiltered statement fits the starting state: empty boxes, date filter off and the kind
    // menu titled kAll.
    f.firstStatement = baseLines();

    // The statement is not opened here but on the window's first show event, which leaves time to
    // set the members below. The description f is moved from and must not be read afterwards.
    const lists::ListFrame frame = lists::buildListFrame(this, std::move(f));
    MainMenu1 = frame.menuBar;
    Panel1 = frame.panel;
    DBGrid1 = frame.grid;
    Label1 = frame.heading;
    DBMemo1 = frame.memo;
    Query1 = frame.query1;
    Query2 = frame.query2;
    list_ = frame.list;
    // The caption is read anew each time the filter is built. Without this entry the tail part
    // would see an empty state, match no case and ignore the kind choice.
    list_->setInput(QStringLiteral("N_pokaz"), [this] { return N_pokaz->title(); });
    Timer1 = list_->timer();
    Label_recodcount = list_->rowCounter();
    // box() returns null for an unknown name, so these names have to match the boxes in listSpec.
    Edit1 = list_->box(QStringLiteral("Edit1"));
    Edit2 = list_->box(QStringLiteral("Edit2"));
    Edit3 = list_->box(QStringLiteral("Edit3"));
    Edit4 = list_->box(QStringLiteral("Edit4"));
    Edit5 = list_->box(QStringLiteral("Edit5"));
    Edit6 = list_->box(QStringLiteral("Edit6"));
    Edit7 = list_->box(QStringLiteral("Edit7"));
    Edit8 = list_->box(QStringLiteral("Edit8"));
    Edit9 = list_->box(QStringLiteral("Edit9"));
    CheckBox1 = list_->dateCheck();
    GroupBox1 = list_->dateGroup();
    ComboBox1 = list_->dateMode();
    DateTimePicker1 = list_->date1();
    DateTimePicker2 = list_->date2();

    // A double click on a row does the same as F4.
    connect(DBGrid1, &ui::DBGrid::rowDoubleClicked, this, &TForm_rashodniki::N_editClick);

    FormCreate();
}

// Has to run after the constructor has set the date members. The spec gave both pickers the same
// dates and the mode is 0 already, so no change signal starts the typing timer unless midnight
// falls in between.
void TForm_rashodniki::FormCreate()
{
    ComboBox1->setCurrentIndex(0);
    DateTimePicker1->setDate(QDate::currentDate());
    DateTimePicker2->setDate(QDate::currentDate().addDays(-1));
}

void TForm_rashodniki::N_updateClick() { list_->refresh(); }

// Saving also refreshes the list, which lines the filter boxes up with the new widths.
void TForm_rashodniki::N10Click() { list_->saveWidths(); }

void TForm_rashodniki::Timer1Timer() { list_->timerTick(); }

// Empties the text boxes only; the kind choice and the date filter stay in force. The refresh
// comes from the boxes' change signals after the typing delay, so nothing is reread if they were
// all empty.
void TForm_rashodniki::N3Click() { list_->clearBoxes(); }

// The title must change before the refresh, because the refresh builds the condition from it.
// Choosing N14, for example, sets the title to kOnlyReports, and the statement gets and
// otchet='ОТЧЕТ'. The heading is set even when the refresh fails.
void TForm_rashodniki::chooseKind(QAction* item, const QString& heading)
{
    N_pokaz->setTitle(item->text());
    N_updateClick();
    Label1->setText(heading);
}

void TForm_rashodniki::N14Click() { chooseKind(N14, QStringLiteral("Список ОТЧЁТов")); }
void TForm_rashodniki::N15Click() { chooseKind(N15, QStringLiteral("Список РАСХОДников")); }
void TForm_rashodniki::N16Click() { chooseKind(N16, QStringLiteral("Список РАСХОДников и ОТЧЁТов")); }

// The document commands and their stock effects: issues/issue_commands.
void TForm_rashodniki::N_add_rashodClick() { issues::AddIssues(this); }
void TForm_rashodniki::N_add_otchetClick() { issues::AddReports(this); }
void TForm_rashodniki::N_editClick() { issues::EditDocument(this); }
// The check mark is read at the moment of deletion, so switching it takes effect at once.
void TForm_rashodniki::N4Click() { issues::DeleteDocument(this, N_ask_del->isChecked()); }

void TForm_rashodniki::N6Click() { closeWindow(); }
