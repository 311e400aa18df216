#include "catalogue/nomen.h"

#include "catalogue/group_ops.h"
#include "catalogue/nomenEdit.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "lists/listframe.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "store/stock.h"
#include "store/tables.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

TForm_nomen* Form_nomen = nullptr;

using lists::BoxKind;
using lists::WherePart;

namespace {

const QString kOrderCaption = QStringLiteral("пора заказывать");

} // namespace

lists::ListSpec TForm_nomen::listSpec()
{
    lists::ListSpec s;
    s.head = {QStringLiteral(" select * from nomen ")};
    s.whereStart = QStringLiteral(" where 1=1 ");
    s.columns = {
        {QStringLiteral("Id"), QStringLiteral("Id"), 7},
        {QStringLiteral("Pg"), QStringLiteral("категория"), 10},
        {QStringLiteral("Artikul"), QStringLiteral("артикул"), 12},
        {QStringLiteral("Name"), QStringLiteral("название"), 25},
        {QStringLiteral("Strana"), QStringLiteral("произв."), 13},
        {QStringLiteral("Min_ost"), QStringLiteral("Мин. ост."), 12},
        {QStringLiteral("Ostatok"), QStringLiteral("Остаток"), 12},
        {QStringLiteral("Typ"), QStringLiteral("Typ"), 24},
        {QStringLiteral("Notes"), QStringLiteral("Notes"), 12},
    };
    const QString filter = QStringLiteral("фильтр ");
    const int row = 80, high = 58, h = 21;
    s.boxes = {
        {"Edit1", QStringLiteral("id"), BoxKind::Number, QStringLiteral("Id"), true,
         QStringLiteral("выбор по id например \"10\"  \">10\"  \"<10\""), {15, row, 50, h}},
        {"Edit11", QStringLiteral("id"), BoxKind::Number, QStringLiteral("Id"), false,
         QStringLiteral("выбор по id например [= > < ]12]"), {15, high, 50, h}},
        {"Edit2", QStringLiteral("Pg"), BoxKind::UpperLike, QStringLiteral("Pg"), true,
         QStringLiteral("фильтр по категории"), {65, row, 70, h}},
        {"Edit3", QStringLiteral("Artikul"), BoxKind::UpperLike, QStringLiteral("Artikul"), true,
         QStringLiteral("фильтр по артикулу"), {135, row, 80, h}},
        {"Edit4", QStringLiteral("name"), BoxKind::UpperLike, QStringLiteral("Name"), true,
         QStringLiteral("фильтр по названию"), {215, row, 160, h}},
        {"Edit5", QStringLiteral("Strana"), BoxKind::UpperLike, QStringLiteral("Strana"), true,
         QStringLiteral("фильтр по призводителю"), {375, row, 90, h}},
        {"Edit6", QStringLiteral("Min_ost"), BoxKind::Number, QStringLiteral("Min_ost"), true, filter,
         {465, row, 80, h}},
        {"Edit8", QStringLiteral("ostatok"), BoxKind::Number, QStringLiteral("Ostatok"), true, filter,
         {545, row, 80, h}},
        {"Edit7", QStringLiteral("notes"), BoxKind::Like, QString(), false,
         QStringLiteral("поиск в примечаниях (больш. и мал. буквы Имеют значениЕ)"),
         {296, 6, 170, h}},
        {"Edit9", QStringLiteral("Typ"), BoxKind::UpperLike, QStringLiteral("Typ"), true, filter,
         {625, row, 150, h}},
    };
    s.where = {
        {WherePart::Box, QStringLiteral("Edit1"), {}},
        {WherePart::Box, QStringLiteral("Edit11"), {}},
        {WherePart::Box, QStringLiteral("Edit2"), {}},
        {WherePart::Box, QStringLiteral("Edit3"), {}},
        {WherePart::Box, QStringLiteral("Edit4"), {}},
        {WherePart::Box, QStringLiteral("Edit5"), {}},
        {WherePart::Box, QStringLiteral("Edit6"), {}},
        {WherePart::Box, QStringLiteral("Edit8"), {}},
        {WherePart::Box, QStringLiteral("Edit7"), {}},
        {WherePart::Box, QStringLiteral("Edit9"), {}},
        // The time-to-order mode: its menu item checked. An empty balance counts as
        // 0, so an item never received is due once it has a minimum.
        {WherePart::Tail, QStringLiteral("N_pokazat"),
         {{QStringLiteral("показать"), QStringLiteral(" and coalesce(ostatok, 0) < min_ost ")}}},
    };
    s.enterChain = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit5"), QStringLiteral("Edit6"),
                    QStringLiteral("Edit7")};
    s.downToGrid = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit5"), QStringLiteral("Edit6"),
                    QStringLiteral("Edit8"), QStringLiteral("Edit9")};
    s.widthFile = QStringLiteral("nomen.ini");
    s.createMissingWidthFile = false;
    s.writeSqlErr = true;
    s.delayMs = 200;
    return s;
}

namespace {

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* l = ui::named(new QLabel(text, parent), name, text);
    l->setGeometry(geometry);
    return l;
}

} // namespace

TForm_nomen::TForm_nomen(QWidget* parent) : ui::Form(parent)
{
    using lists::delayItem;
    using lists::item;
    using lists::separator;
    const QKeySequence none;
    const auto refresh = [this] { n_updateClick(); };

    lists::FrameSpec f;
    f.objectName = "Form_nomen";
    f.title = QStringLiteral("список номенклатуры");
    f.size = {812, 385};
    f.panelHeight = 105;
    f.gridName = QStringLiteral("список номенклатуры");
    f.heading = {"Label_help", QString(), {8, 2, 280, 52}, 19, Qt::red};
    f.memo = {QStringLiteral("сод. примечения"), QStringLiteral("сод. примечения"),
              {472, 4, 180, 50}, QStringLiteral("Notes"), QColor()};
    f.panelControls = [this](QWidget* panel) {
        Label_P = ui::named(new QLabel(panel), "Label_P", QStringLiteral("режим"));
        Label_P->hide();
        Button_ok = ui::named(new QPushButton(QStringLiteral("OK"), panel), "Button_ok",
                              QStringLiteral("OK"));
        Button_ok->setGeometry(664, 4, 65, 25);
        Button_ok->setAutoDefault(false);
        Button2 = ui::named(new QPushButton(QStringLiteral("отмена"), panel), "Button2",
                            QStringLiteral("отмена"));
        Button2->setGeometry(736, 4, 65, 25);
        Button2->setAutoDefault(false);
        Label_sort = label(panel, "Label_sort",
                           QStringLiteral("для сортировки списка нажмите на заголовке колонки"),
                           {296, 32, 170, 24});
        Label_sort->setWordWrap(true);
        QFont small = Label_sort->font();
        small.setPixelSize(10);
        Label_sort->setFont(small);
    };
    f.secondQuery = true;
    f.list = listSpec();
    // Under the buttons, right-aligned, with room for a count of ten million.
    f.counterGeometry = {472, 58, 330, 16};

    lists::MenuEntry choose = lists::submenu(
        "N_choose", QStringLiteral("Выбрать группу"),
        {item("N_begin", QStringLiteral("установить начало отбора"), QKeySequence(Qt::Key_F10),
              [this] { catalogue::GroupMarkStart(*Query1, Edit1); }, &N_begin),
         item("N_end", QStringLiteral("установить конец отбора"), QKeySequence(Qt::Key_F11),
              [this] { catalogue::GroupMarkEnd(*Query1, Edit11); }, &N_end),
         item("N_next", QStringLiteral("дальше"), QKeySequence(Qt::Key_F8),
              [this] { catalogue::GroupNextRange(*Query1, Edit1, Edit11); }, &N_next)});
    f.menus = {
        {"N1",
         QStringLiteral("номенклатура"),
         {item("N_add", QStringLiteral("добавить"), QKeySequence(Qt::Key_Insert),
               [this] { N_addClick(); }, &N_add),
          item("N_select", QStringLiteral("выбрать"), none, {}, &N_select),
          item("N_edit", QStringLiteral("редактировать"), QKeySequence(Qt::Key_F4),
               [this] { N_editClick(); }, &N_edit),
          item("N_all", QStringLiteral("показать ВСЁ"), QKeySequence(Qt::Key_F12),
               [this] { N_allClick(); }, &N_all),
          item("N_del", QStringLiteral("удалить"), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
               [this] { N_delClick(); }, &N_del),
          lists::checkItem("N_ask_del", QStringLiteral("спрашивать перед удалением"), true, {},
                           &N_ask_del),
          separator(), separator(),
          lists::submenu(
              "N_group", QStringLiteral("ГРУППОВЫЕ ОПЕРАЦИИ"),
              {item("N_set_pg", QStringLiteral("расставить категории..."), none,
                    [this, refresh] { catalogue::GroupSetCategory(*Query1, refresh); }, &N_set_pg),
               item("N_set_min", QStringLiteral("расставить мин остатки..."), none,
                    [this, refresh] { catalogue::GroupSetMinStock(*Query1, refresh); }, &N_set_min),
               item("N_recount", QStringLiteral("пересчитать остатки ..."), none,
                    [this, refresh] { catalogue::GroupRecountStock(*Query1, this, refresh); },
                    &N_recount)}),
          choose,
          item("N_close", QStringLiteral("закрыть"), none, [this] { closeWindow(); }, &N_close),
          item("showSQL1", QStringLiteral("showSQL"), none, [this] { list_->showSql(); }, &showSQL1)
              .hidden()},
         nullptr,
         true},
        {"N_table",
         QStringLiteral("таблица"),
         {item("n_update", QStringLiteral("обновить данные"), QKeySequence(Qt::Key_F5), refresh,
               &n_update),
          item("N_widths", QStringLiteral("запомнить ширину колонок"), QKeySequence(Qt::Key_F2),
               [this] { N_widthsClick(); }, &N_widths)}},
        {"N_print",
         QStringLiteral("печать"),
         {item("N_excel", QStringLiteral("в Excel"), QKeySequence(Qt::CTRL | Qt::Key_P),
               [this] { exchange::exportItems(*Query1); }, &N_excel),
          separator(),
          item("N_load_excel", QStringLiteral("загрузка из Excell..."), none,
               [this] { exchange::importItems([this] { n_updateClick(); }); }, &N_load_excel)}},
        {"N_delay",
         QStringLiteral("задержка"),
         {delayItem("N02", QStringLiteral("0,2 сек"), 200),
          delayItem("N05", QStringLiteral("0,5 сек"), 500),
          delayItem("N1s", QStringLiteral("1 сек"), 1000),
          delayItem("N2s", QStringLiteral("2 сек"), 2000),
          delayItem("N5s", QStringLiteral("5 сек"), 5000),
          item("N2s_b", QStringLiteral("2 сек"), none, {}),
          item("N5s_b", QStringLiteral("5 сек"), none, {})}},
        // Only choosing "показать" toggles the mode; opening the menu does nothing.
        {"N_pora",
         kOrderCaption,
         {lists::checkItem("N_pokazat", QStringLiteral("показать"), false,
                           [this] { N_pokazatClick(); }, &N_pokazat)},
         &N_pora},
    };
    // The statement stored with the window; it opens when the window is first shown.
    f.firstStatement = {QStringLiteral("select * from nomen")};

    const lists::ListFrame frame = lists::buildListFrame(this, std::move(f));
    MainMenu1 = frame.menuBar;
    Panel1 = frame.panel;
    DBGrid1 = frame.grid;
    Label_help = frame.heading;
    DBMemo1 = frame.memo;
    Query1 = frame.query1;
    Query2 = frame.query2;
    list_ = frame.list;
    list_->setInput(QStringLiteral("N_pokazat"), [this] {
        return N_pokazat->isChecked() ? N_pokazat->text() : QString();
    });
    Timer1 = list_->timer();
    Label_recodcount = list_->rowCounter();
    Label_recodcount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Edit1 = list_->box(QStringLiteral("Edit1"));
    Edit11 = list_->box(QStringLiteral("Edit11"));
    Edit2 = list_->box(QStringLiteral("Edit2"));
    Edit3 = list_->box(QStringLiteral("Edit3"));
    Edit4 = list_->box(QStringLiteral("Edit4"));
    Edit5 = list_->box(QStringLiteral("Edit5"));
    Edit6 = list_->box(QStringLiteral("Edit6"));
    Edit7 = list_->box(QStringLiteral("Edit7"));
    Edit8 = list_->box(QStringLiteral("Edit8"));
    Edit9 = list_->box(QStringLiteral("Edit9"));

    connect(Button_ok, &QPushButton::clicked, this, &TForm_nomen::Button_okClick);
    connect(Button2, &QPushButton::clicked, this, &TForm_nomen::Button2Click);
    connect(DBGrid1, &ui::DBGrid::enterPressed, this, &TForm_nomen::Button_okClick);
    connect(DBGrid1, &ui::DBGrid::rowDoubleClicked, this, &TForm_nomen::DBGrid1DblClick);

    FormCreate();
}

void TForm_nomen::FormCreate()
{
    Label_help->setText(QStringLiteral("список Номеклатуры\nдля Редактирования!"));
}

void TForm_nomen::formShow()
{
    n_updateClick();
    Edit3->setFocus(Qt::OtherFocusReason);
}

void TForm_nomen::n_updateClick() { list_->refresh(); }

void TForm_nomen::Timer1Timer() { list_->timerTick(); }

void TForm_nomen::N_widthsClick() { list_->saveWidths(); }

void TForm_nomen::N_addClick()
{
    db::Table& t = store::nomenTable();
    try {
        t.open();
        t.append();
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return;
    }
    Form_nonenEdit->showModal();
    n_updateClick();
}

bool TForm_nomen::seekId(qint64 id)
{
    if (!Query1->isActive())
        return false;
    const int col = Query1->fieldIndex(QStringLiteral("id"));
    if (col < 0)
        return false;
    const int n = Query1->recordCount();
    for (int r = 0; r < n; ++r) {
        if (Query1->valueAt(r, col).toLongLong() == id)
            return Query1->moveTo(r);
    }
    return false;
}

void TForm_nomen::editCurrent(bool findAgain)
{
    // The list may be empty or closed after a failed refresh: then there is no item
    // to edit, and the editor is not opened on whatever row its cursor stands.
    if (!Query1->isActive() || Query1->recNo() < 0)
        return;
    const qint64 id = Query1->asInteger(QStringLiteral("id"));
    db::Table& t = store::nomenTable();
    bool found = false;
    try {
        t.open();
        found = t.locate(id);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return;
    }
    if (found)
        Form_nonenEdit->showModal();
    n_updateClick();
    if (findAgain)
        seekId(id);
}

void TForm_nomen::N_editClick() { editCurrent(true); }

void TForm_nomen::DBGrid1DblClick()
{
    const QString mode = Label_P->text();
    if (mode == QLatin1String("select")) {
        Button_okClick();
    } else if (mode == QLatin1String("edit")) {
        editCurrent(true);
        n_updateClick();
    }
}

void TForm_nomen::Button_okClick()
{
    Label_P->setText(QStringLiteral("OK"));
    closeWindow();
}

void TForm_nomen::Button2Click()
{
    Label_P->setText(QStringLiteral("отмена"));
    closeWindow();
}

void TForm_nomen::N_allClick()
{
    list_->clearBoxes();
    n_updateClick();
}

void TForm_nomen::N_pokazatClick()
{
    // The action has inverted its own check mark.
    if (N_pokazat->isChecked()) {
        N_pora->setTitle(QStringLiteral("показать всё"));
        ui::dlg::showMessage(QStringLiteral(
            "Эта операция установит выборку номенклатуры,  \n которую пора заказывать\n "
            "(Остаток < Мин.Ост) \n Чтобы вернуться в НОРМАЛЬНЫЙ режим,\n нажмите ПОКАЗАТЬ ВСЁ\n"));
    } else {
        N_pora->setTitle(QStringLiteral("Пора заказывать"));
    }
    n_updateClick();
}

bool TForm_nomen::CanDeleteItem(qint64 id)
{
    auto count = [this, id](const QString& table, int* out) {
        Query2->close();
        Query2->setSql({QStringLiteral(" select count(*) from %1  ").arg(table),
                        QStringLiteral(" where nomen_id=") + QString::number(id)});
        try {
            ui::Hourglass wait;
            Query2->open();
            *out = int(Query2->value(0).toLongLong());
        } catch (const db::Error&) {
            ui::dlg::showMessage(Query2->sqlText());
            Query2->close();
            return false;
        }
        return true;
    };
    int documents = 0, receipts = 0;
    if (!count(QStringLiteral("rashod"), &documents) || !count(QStringLiteral("prihod"), &receipts))
        return false;
    if (documents > 0)
        ui::dlg::showMessage(
            QStringLiteral("не могу удалить эту номенклатуру (по ней выписан РАСХОДНИК(и) )"));
    if (receipts > 0)
        ui::dlg::showMessage(
            QStringLiteral("не могу удалить эту номенклатуру (по ней выписан ПРИХОДНИК(и) )"));
    Query2->close();
    return documents + receipts == 0;
}

void TForm_nomen::N_delClick()
{
    if (!Query1->isActive())
        return;
    const qint64 id = Query1->asInteger(QStringLiteral("id"));
    if (N_ask_del->isChecked()
        && ui::dlg::ask(QStringLiteral("Удалить номенклатуру? \nid=") + QString::number(id),
                        ui::dlg::Icon::Question, ui::dlg::Ok | ui::dlg::Cancel)
               != ui::dlg::Ok)
        return;
    if (!CanDeleteItem(id))
        return;
    db::Table& t = store::nomenTable();
    try {
        t.open();
        if (t.locate(id))
            store::DeleteUnusedItem(t, id);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    n_updateClick();
}
