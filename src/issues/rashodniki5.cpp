#include "issues/rashodniki5.h"

#include "exchange/export.h"
#include "exchange/import.h"
#include "issues/issue_commands.h"
#include "lists/listwindow.h"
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
#include <QVBoxLayout>

TForm_rashodniki* Form_rashodniki = nullptr;

using lists::BoxKind;
using lists::ListMechanics;
using lists::WherePart;

namespace {

const QString kOnlyReports = QStringLiteral("показывать только ОТЧЁТЫ");
const QString kOnlyIssues = QStringLiteral("показывать только РАСХОД");
const QString kAll = QStringLiteral("показывать ВСЁ");

// The statement stored with the window: the list without filter or order.
QStringList baseLines()
{
    return {QStringLiteral(" select rashod.id, nomen.artikul, nomen.name, "),
            QStringLiteral("        rashod.typ, rashod.dayR , rashod.kolvo,"),
            QStringLiteral("        rashod.ZakazN , rashod.office, rashod.otchet, rashod.notes, "
                           "rashod.nomen_id"),
            QStringLiteral(" from rashod, nomen"), QStringLiteral(" where rashod.nomen_id=nomen.id")};
}

lists::ListSpec issueListSpec(std::function<QString()> kind)
{
    lists::ListSpec s;
    s.head = baseLines();
    s.head << QStringLiteral(" ") << QStringLiteral(" ");
    s.whereStart = QStringLiteral("  ");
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
    s.where = {
        {WherePart::Tail, {}, std::move(kind)},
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
    s.dateField = QStringLiteral("dayR");
    s.dateStart1 = QDate::currentDate();
    s.dateStart2 = QDate::currentDate().addDays(-1);
    s.dateCheckGeometry = {440, 4, 120, 18};
    s.dateGroupGeometry = {440, 24, 310, 50};
    s.enterChain = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit6"), QStringLiteral("Edit7"),
                    QStringLiteral("Edit8"), QStringLiteral("Edit9")};
    s.downToGrid = {QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                    QStringLiteral("Edit4"), QStringLiteral("Edit6"), QStringLiteral("Edit7"),
                    QStringLiteral("Edit8")};
    s.widthFile = QStringLiteral("rashodniki.ini");
    s.createMissingWidthFile = true;
    s.stopTimerOnFailure = true;
    s.delayMs = 200;
    return s;
}

} // namespace

TForm_rashodniki::TForm_rashodniki(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_rashodniki"));
    setWindowTitle(QStringLiteral("РАСХОД товара и ОТЧЕТЫ"));
    resize(800, 450);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    layout->setMenuBar(MainMenu1);
    Panel1 = ui::named(new QWidget(this), "Panel1", QStringLiteral("фильтры"));
    Panel1->setFixedHeight(123);
    layout->addWidget(Panel1);
    DBGrid1 = ui::named(new ui::DBGrid(this), "DBGrid1",
                        QStringLiteral("список расходников и отчётов"));
    layout->addWidget(DBGrid1, 1);

    const QString heading = QStringLiteral("список расходников и отчётов");
    Label1 = ui::named(new QLabel(heading, Panel1), "Label1", heading);
    Label1->setGeometry(8, 4, 220, 44);
    Label1->setWordWrap(true);
    QFont big = Label1->font();
    big.setPixelSize(16);
    big.setBold(true);
    Label1->setFont(big);
    QPalette green = Label1->palette();
    green.setColor(QPalette::WindowText, QColor(0, 128, 0));
    Label1->setPalette(green);

    const QString hint = QStringLiteral("для сортировки списка нажмите на заголовке колонки");
    Label2 = ui::named(new QLabel(hint, Panel1), "Label2", hint);
    Label2->setGeometry(8, 74, 420, 16);

    DBMemo1 = ui::named(new ui::DBMemo(Panel1), "DBMemo1", QStringLiteral("примечания"));
    DBMemo1->setGeometry(230, 4, 200, 44);
    QPalette grey = DBMemo1->palette();
    grey.setColor(QPalette::Base, QColor(192, 192, 192));
    DBMemo1->setPalette(grey);

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    Query2 = new db::Query(this);
    Query2->setObjectName(QStringLiteral("Query2"));

    buildMenus();

    list_ = new ListMechanics(this, Panel1, Query1, DBGrid1, issueListSpec([this] {
                                  const QString choice = N_pokaz->title();
                                  if (choice == kOnlyReports)
                                      return QStringLiteral(" and otchet='ОТЧЕТ'");
                                  if (choice == kOnlyIssues)
                                      return QStringLiteral(" and otchet='РАСХОД'");
                                  return QString();
                              }));
    Timer1 = list_->timer();
    Label_recodcount = list_->rowCounter();
    Label_recodcount->setGeometry(8, 52, 200, 16);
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
    DBMemo1->bind(Query1, QStringLiteral("notes"));

    connect(DBGrid1, &ui::DBGrid::rowDoubleClicked, this, &TForm_rashodniki::N_editClick);

    Query1->setSql(baseLines());
    Query1->open();

    FormCreate();
}

void TForm_rashodniki::FormCreate()
{
    ComboBox1->setCurrentIndex(0);
    DateTimePicker1->setDate(QDate::currentDate());
    DateTimePicker2->setDate(QDate::currentDate().addDays(-1));
}

void TForm_rashodniki::buildMenus()
{
    auto add = [](QMenu* m, const char* name, const QString& caption, const QKeySequence& key,
                  std::function<void()> fn) { return ListMechanics::addItem(m, name, caption, key, fn); };
    const QKeySequence none;

    N1 = MainMenu1->addMenu(QStringLiteral("Документ"));
    N1->setObjectName(QStringLiteral("N1"));
    N_add_rashod = add(N1, "N_add_rashod", QStringLiteral("добавить РАСХОД"),
                       QKeySequence(Qt::Key_Insert), [this] { N_add_rashodClick(); });
    N_add_otchet = add(N1, "N_add_otchet", QStringLiteral("добавить Отчёт"),
                       QKeySequence(Qt::CTRL | Qt::Key_Insert), [this] { N_add_otchetClick(); });
    N_edit = add(N1, "N_edit", QStringLiteral("поправить"), QKeySequence(Qt::Key_F4),
                 [this] { N_editClick(); });
    N4 = add(N1, "N4", QStringLiteral("удалить"), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
             [this] { N4Click(); });
    N_ask_del = add(N1, "N_ask_del", QStringLiteral("Спрашивать перед удалением"), none, {});
    N_ask_del->setCheckable(true);
    N_ask_del->setChecked(true);
    N3 = add(N1, "N3", QStringLiteral("показать все документы"), QKeySequence(Qt::Key_F12),
             [this] { N3Click(); });
    N1->addSeparator();
    N6 = add(N1, "N6", QStringLiteral("выход"), none, [this] { N6Click(); });
    N1->addSeparator();
    showSQL1 = add(N1, "showSQL1", QStringLiteral("showSQL"), none, [this] { list_->showSql(); });
    load_from_Excel = add(N1, "load_from_Excel", QStringLiteral("загрузка из Excell"), none,
                          [this] { exchange::importDocuments([this] { N_updateClick(); }); });

    QMenu* table = MainMenu1->addMenu(QStringLiteral("таблица"));
    table->setObjectName(QStringLiteral("N8"));
    N_update = add(table, "N_update", QStringLiteral("ообновить данные"), QKeySequence(Qt::Key_F5),
                   [this] { N_updateClick(); });
    N10 = add(table, "N10", QStringLiteral("запомнить ширину колонок"), QKeySequence(Qt::Key_F2),
              [this] { N10Click(); });

    QMenu* print = MainMenu1->addMenu(QStringLiteral("печать"));
    print->setObjectName(QStringLiteral("N11"));
    Excel1 = add(print, "Excel1", QStringLiteral("в Excel"), QKeySequence(Qt::CTRL | Qt::Key_P),
                 [this] { exchange::exportIssues(*Query1); });
    Excell1 = add(print, "Excell1", QStringLiteral("выгрузить в Excell"), none,
                  [this] { exchange::exportRashodTable(*Query2); });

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

    N_pokaz = MainMenu1->addMenu(kAll);
    N_pokaz->setObjectName(QStringLiteral("N_pokaz"));
    N14 = add(N_pokaz, "N14", kOnlyReports, none, [this] { N14Click(); });
    N15 = add(N_pokaz, "N15", kOnlyIssues, none, [this] { N15Click(); });
    N16 = add(N_pokaz, "N16", kAll, none, [this] { N16Click(); });
}

void TForm_rashodniki::N_updateClick() { list_->refresh(); }

void TForm_rashodniki::N10Click() { list_->saveWidths(); }

void TForm_rashodniki::Timer1Timer() { list_->timerTick(); }

void TForm_rashodniki::N3Click() { list_->clearBoxes(); }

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
void TForm_rashodniki::N4Click() { issues::DeleteDocument(this, N_ask_del->isChecked()); }

void TForm_rashodniki::N6Click() { closeWindow(); }
