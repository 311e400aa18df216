#include "catalogue/nomen.h"

#include "catalogue/group_ops.h"
#include "catalogue/nomenEdit.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "lists/listwindow.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "store/tables.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TForm_nomen* Form_nomen = nullptr;

using lists::BoxKind;
using lists::ListMechanics;
using lists::WherePart;

namespace {

const QString kOrderCaption = QStringLiteral("пора заказывать");

lists::ListSpec itemListSpec(std::function<QString()> timeToOrder)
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
        {WherePart::Tail, {}, std::move(timeToOrder)},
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

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* l = ui::named(new QLabel(text, parent), name, text);
    l->setGeometry(geometry);
    return l;
}

} // namespace

TForm_nomen::TForm_nomen(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_nomen"));
    setWindowTitle(QStringLiteral("список номенклатуры"));
    resize(812, 385);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    layout->setMenuBar(MainMenu1);
    Panel1 = ui::named(new QWidget(this), "Panel1", QStringLiteral("фильтры"));
    Panel1->setFixedHeight(105);
    layout->addWidget(Panel1);
    DBGrid1 = ui::named(new ui::DBGrid(this), "DBGrid1", QStringLiteral("список номенклатуры"));
    layout->addWidget(DBGrid1, 1);

    Label_help = label(Panel1, "Label_help", QString(), {8, 2, 280, 52});
    QFont big = Label_help->font();
    big.setPixelSize(19);
    big.setBold(true);
    Label_help->setFont(big);
    QPalette red = Label_help->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label_help->setPalette(red);

    Label_P = ui::named(new QLabel(Panel1), "Label_P", QStringLiteral("режим"));
    Label_P->hide();

    DBMemo1 = ui::named(new ui::DBMemo(Panel1), "DBMemo1", QStringLiteral("сод. примечения"));
    DBMemo1->setToolTip(QStringLiteral("сод. примечения"));
    DBMemo1->setGeometry(472, 4, 180, 50);

    Button_ok = ui::named(new QPushButton(QStringLiteral("OK"), Panel1), "Button_ok",
                          QStringLiteral("OK"));
    Button_ok->setGeometry(664, 4, 65, 25);
    Button_ok->setAutoDefault(false);
    Button2 = ui::named(new QPushButton(QStringLiteral("отмена"), Panel1), "Button2",
                        QStringLiteral("отмена"));
    Button2->setGeometry(736, 4, 65, 25);
    Button2->setAutoDefault(false);

    Label_sort = label(Panel1, "Label_sort",
                       QStringLiteral("для сортировки списка нажмите на заголовке колонки"),
                       {296, 32, 170, 24});
    Label_sort->setWordWrap(true);
    QFont small = Label_sort->font();
    small.setPixelSize(10);
    Label_sort->setFont(small);

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    Query2 = new db::Query(this);
    Query2->setObjectName(QStringLiteral("Query2"));

    list_ = new ListMechanics(this, Panel1, Query1, DBGrid1,
                              itemListSpec([this] {
                                  return N_pokazat && N_pokazat->isChecked()
                                             ? QStringLiteral(" and ostatok < min_ost ")
                                             : QString();
                              }));
    Timer1 = list_->timer();
    Label_recodcount = list_->rowCounter();
    Label_recodcount->setGeometry(664, 34, 140, 16);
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
    DBMemo1->bind(Query1, QStringLiteral("Notes"));

    buildMenus();

    connect(Button_ok, &QPushButton::clicked, this, &TForm_nomen::Button_okClick);
    connect(Button2, &QPushButton::clicked, this, &TForm_nomen::Button2Click);
    connect(DBGrid1, &ui::DBGrid::enterPressed, this, &TForm_nomen::Button_okClick);
    connect(DBGrid1, &ui::DBGrid::rowDoubleClicked, this, &TForm_nomen::DBGrid1DblClick);

    // The statement stored with the window opens at creation.
    Query1->setSql({QStringLiteral("select * from nomen")});
    Query1->open();

    FormCreate();
}

void TForm_nomen::FormCreate()
{
    Label_help->setText(QStringLiteral("список Номеклатуры\nдля Редактирования!"));
}

void TForm_nomen::buildMenus()
{
    auto add = [](QMenu* m, const char* name, const QString& caption, const QKeySequence& key,
                  std::function<void()> fn) { return ListMechanics::addItem(m, name, caption, key, fn); };
    const QKeySequence none;

    QMenu* items = MainMenu1->addMenu(QStringLiteral("номенклатура"));
    items->setObjectName(QStringLiteral("N1"));
    items->setSeparatorsCollapsible(false);
    N_add = add(items, "N_add", QStringLiteral("добавить"), QKeySequence(Qt::Key_Insert),
                [this] { N_addClick(); });
    N_select = add(items, "N_select", QStringLiteral("выбрать"), none, {});
    N_edit = add(items, "N_edit", QStringLiteral("редактировать"), QKeySequence(Qt::Key_F4),
                 [this] { N_editClick(); });
    N_all = add(items, "N_all", QStringLiteral("показать ВСЁ"), QKeySequence(Qt::Key_F12),
                [this] { N_allClick(); });
    N_del = add(items, "N_del", QStringLiteral("удалить"), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
                [this] { N_delClick(); });
    N_ask_del = add(items, "N_ask_del", QStringLiteral("спрашивать перед удалением"), none, {});
    N_ask_del->setCheckable(true);
    N_ask_del->setChecked(true);
    items->addSeparator();
    items->addSeparator();
    QMenu* group = items->addMenu(QStringLiteral("ГРУППОВЫЕ ОПЕРАЦИИ"));
    group->setObjectName(QStringLiteral("N_group"));
    const auto refresh = [this] { n_updateClick(); };
    N_set_pg = add(group, "N_set_pg", QStringLiteral("расставить категории..."), none,
                   [this, refresh] { GroupSetCategory(*Query1, refresh); });
    N_set_min = add(group, "N_set_min", QStringLiteral("расставить мин остатки..."), none,
                    [this, refresh] { GroupSetMinStock(*Query1, refresh); });
    N_recount = add(group, "N_recount", QStringLiteral("пересчитать остатки ..."), none,
                    [this, refresh] { GroupRecountStock(*Query1, this, refresh); });
    QMenu* choose = items->addMenu(QStringLiteral("Выбрать группу"));
    choose->setObjectName(QStringLiteral("N_choose"));
    N_begin = add(choose, "N_begin", QStringLiteral("установить начало отбора"),
                  QKeySequence(Qt::Key_F10), [this] { GroupMarkStart(*Query1, Edit1); });
    N_end = add(choose, "N_end", QStringLiteral("установить конец отбора"), QKeySequence(Qt::Key_F11),
                [this] { GroupMarkEnd(*Query1, Edit11); });
    N_next = add(choose, "N_next", QStringLiteral("дальше"), QKeySequence(Qt::Key_F8),
                 [this] { GroupNextRange(*Query1, Edit1, Edit11); });
    N_close = add(items, "N_close", QStringLiteral("закрыть"), none, [this] { closeWindow(); });
    showSQL1 = add(items, "showSQL1", QStringLiteral("showSQL"), none, [this] { list_->showSql(); });
    showSQL1->setVisible(false);

    QMenu* table = MainMenu1->addMenu(QStringLiteral("таблица"));
    table->setObjectName(QStringLiteral("N_table"));
    n_update = add(table, "n_update", QStringLiteral("обновить данные"), QKeySequence(Qt::Key_F5),
                   [this] { n_updateClick(); });
    N_widths = add(table, "N_widths", QStringLiteral("запомнить ширину колонок"),
                   QKeySequence(Qt::Key_F2), [this] { N_widthsClick(); });

    QMenu* print = MainMenu1->addMenu(QStringLiteral("печать"));
    print->setObjectName(QStringLiteral("N_print"));
    N_excel = add(print, "N_excel", QStringLiteral("в Excel"), QKeySequence(Qt::CTRL | Qt::Key_P),
                  [this] { exchange::exportItems(*Query1); });
    print->addSeparator();
    N_load_excel = add(print, "N_load_excel", QStringLiteral("загрузка из Excell..."), none,
                       [this] { exchange::importItems([this] { n_updateClick(); }); });

    QMenu* delay = MainMenu1->addMenu(QStringLiteral("задержка"));
    delay->setObjectName(QStringLiteral("N_delay"));
    const struct { const char* name; const char* caption; int ms; } delays[] = {
        {"N02", "0,2 сек", 200}, {"N05", "0,5 сек", 500}, {"N1s", "1 сек", 1000},
        {"N2s", "2 сек", 2000},  {"N5s", "5 сек", 5000},
    };
    for (const auto& d : delays) {
        const int ms = d.ms;
        add(delay, d.name, QString::fromUtf8(d.caption), none, [this, ms] { list_->setDelay(ms); });
    }
    add(delay, "N2s_b", QStringLiteral("2 сек"), none, {});
    add(delay, "N5s_b", QStringLiteral("5 сек"), none, {});

    // Only choosing "показать" toggles the mode; opening the menu does nothing.
    N_pora = MainMenu1->addMenu(kOrderCaption);
    N_pora->setObjectName(QStringLiteral("N_pora"));
    N_pokazat = add(N_pora, "N_pokazat", QStringLiteral("показать"), none, [this] { N_pokazatClick(); });
    N_pokazat->setCheckable(true);
    N_pokazat->setChecked(false);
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
            t.deleteRecord();
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    n_updateClick();
}
