#include "receipts/prihodniki.h"

#include "exchange/export.h"
#include "lists/listwindow.h"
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
#include <QVBoxLayout>

TForm_prihod* Form_prihod = nullptr;

using lists::BoxKind;
using lists::ListMechanics;
using lists::WherePart;

namespace {

// The statement stored with the window: the list without filter or order.
QStringList baseLines()
{
    return {QStringLiteral(" select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, "
                           "prihod.dayPR , prihod.ot, prihod.notes"),
            QStringLiteral(" from prihod, nomen"), QStringLiteral(" where prihod.nomen_id=nomen.id")};
}

lists::ListSpec receiptListSpec()
{
    lists::ListSpec s;
    s.head = baseLines();
    s.head << QStringLiteral(" ");
    s.whereStart = QStringLiteral("  ");
    s.columns = {
        {QStringLiteral("id"), QStringLiteral("id"), 15},
        {QStringLiteral("artikul"), QStringLiteral("артикул"), 15},
        {QStringLiteral("name"), QStringLiteral("название"), 30},
        {QStringLiteral("kolvo"), QStringLiteral("кол-во"), 15},
        {QStringLiteral("dayPR"), QStringLiteral("дата"), 15},
        {QStringLiteral("ot"), QStringLiteral("поставщик"), 15},
        {QStringLiteral("notes"), QStringLiteral("прим"), 15},
    };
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
    s.enterChain = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit6")};
    s.downToGrid = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit6"), QStringLiteral("Edit7")};
    s.widthFile = QStringLiteral("prihodniki.ini");
    s.createMissingWidthFile = true;
    s.stopTimerOnFailure = true;
    s.delayMs = 1000;
    return s;
}

} // namespace

TForm_prihod::TForm_prihod(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_prihod"));
    setWindowTitle(QStringLiteral("приход товара"));
    resize(800, 450);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    layout->setMenuBar(MainMenu1);
    Panel1 = ui::named(new QWidget(this), "Panel1", QStringLiteral("фильтры"));
    Panel1->setFixedHeight(123);
    layout->addWidget(Panel1);
    DBGrid1 = ui::named(new ui::DBGrid(this), "DBGrid1", QStringLiteral("список прихода товара"));
    layout->addWidget(DBGrid1, 1);

    const QString heading = QStringLiteral("список прихода товара");
    Label1 = ui::named(new QLabel(heading, Panel1), "Label1", heading);
    Label1->setGeometry(8, 4, 220, 24);
    QFont big = Label1->font();
    big.setPixelSize(16);
    big.setBold(true);
    Label1->setFont(big);

    DBMemo1 = ui::named(new ui::DBMemo(Panel1), "DBMemo1", QStringLiteral("примечания"));
    DBMemo1->setGeometry(230, 4, 200, 70);
    QPalette grey = DBMemo1->palette();
    grey.setColor(QPalette::Base, QColor(192, 192, 192));
    DBMemo1->setPalette(grey);

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    list_ = new ListMechanics(this, Panel1, Query1, DBGrid1, receiptListSpec());
    Timer1 = list_->timer();
    Label_recodcount = list_->rowCounter();
    Label_recodcount->setGeometry(8, 34, 200, 16);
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
    DBMemo1->bind(Query1, QStringLiteral("notes"));

    buildMenus();
    connect(DBGrid1, &ui::DBGrid::rowDoubleClicked, this, &TForm_prihod::N_editClick);

    Query1->setSql(baseLines());
    Query1->open();

    FormCreate();
}

void TForm_prihod::FormCreate() { ComboBox1->setCurrentIndex(0); }

void TForm_prihod::buildMenus()
{
    auto add = [](QMenu* m, const char* name, const QString& caption, const QKeySequence& key,
                  std::function<void()> fn) { return ListMechanics::addItem(m, name, caption, key, fn); };
    const QKeySequence none;

    QMenu* doc = MainMenu1->addMenu(QStringLiteral("приходник"));
    doc->setObjectName(QStringLiteral("N1"));
    N_add = add(doc, "N_add", QStringLiteral("добавить"), QKeySequence(Qt::Key_Insert),
                [this] { N_addClick(); });
    N_edit = add(doc, "N_edit", QStringLiteral("поправить"), QKeySequence(Qt::Key_F4),
                 [this] { N_editClick(); });
    N_del = add(doc, "N_del", QStringLiteral("удалить"), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
                [this] { N_delClick(); });
    N_ask_del = add(doc, "N_ask_del", QStringLiteral("Спрашивать перед удалением"), none, {});
    N_ask_del->setCheckable(true);
    N_ask_del->setChecked(true);
    doc->addSeparator();
    N6 = add(doc, "N6", QStringLiteral("выход"), none, [this] { N6Click(); });
    doc->addSeparator();
    showSQL1 = add(doc, "showSQL1", QStringLiteral("showSQL"), none, [this] { list_->showSql(); });

    QMenu* table = MainMenu1->addMenu(QStringLiteral("таблица"));
    table->setObjectName(QStringLiteral("N8"));
    N_update = add(table, "N_update", QStringLiteral("ообновить данные"), QKeySequence(Qt::Key_F5),
                   [this] { N_updateClick(); });
    N10 = add(table, "N10", QStringLiteral("запомнить ширину колонок"), QKeySequence(Qt::Key_F2),
              [this] { N10Click(); });

    QMenu* print = MainMenu1->addMenu(QStringLiteral("печать"));
    print->setObjectName(QStringLiteral("N11"));
    Excel1 = add(print, "Excel1", QStringLiteral("в Excel"), QKeySequence(Qt::CTRL | Qt::Key_P),
                 [this] { exchange::exportReceipts(*Query1); });

    QMenu* delay = MainMenu1->addMenu(QStringLiteral("задержка"));
    delay->setObjectName(QStringLiteral("N12"));
    const struct { const char* name; const char* caption; int ms; } delays[] = {
        {"N011", "0,1 сек", 100}, {"N051", "0,5 сек", 500}, {"N13", "1 сек", 1000},
        {"N2c1", "2 cек", 2000}, // Latin c, as the caption always was
        {"N51", "5 сек", 5000},
    };
    for (const auto& d : delays) {
        const int ms = d.ms;
        add(delay, d.name, QString::fromUtf8(d.caption), none, [this, ms] { list_->setDelay(ms); });
    }
}

void TForm_prihod::N_updateClick() { list_->refresh(); }

void TForm_prihod::N10Click() { list_->saveWidths(); }

void TForm_prihod::Timer1Timer() { list_->timerTick(); }

void TForm_prihod::N_addClick() { AddReceipts(*this); }
void TForm_prihod::N_editClick() { EditReceipt(*this); }
void TForm_prihod::N_delClick() { DeleteReceipt(*this); }

void TForm_prihod::N6Click() { closeWindow(); }
