// The list mechanics through the receipt list and the issue and report list: the
// statements line for line, the WHERE line from every box in its order, the typing
// timer, the date filter, sorting, the column-width files, the box layout, the key
// chains, the document-kind menu and a failed refresh.
#include "issues/rashodniki5.h"
#include "support/datadir.h"
#include "lists/listwindow.h"
#include "platform/db/query.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "receipts/prihodniki.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/list_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace {

using test::activate;
using test::fire;
using test::ids;
using test::idSet;
using test::titleCentre;

QHash<QString, QStringList> sampleData()
{
    return {
        {QStringLiteral("nomen"),
         {QStringLiteral("INSERT INTO nomen (Id, Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg) VALUES "
                         "(1, 'AB-1', 'Стекло синее', 'RU', 2, 5, 'о стекле', 'стекло', 'окна'), "
                         "(2, 'AB-2', 'Клей', 'DE', 10, 3, NULL, 'материал', 'клей'), "
                         "(3, 'GL-3', 'Молоток', 'CN', 1, 0, NULL, 'инструмент', 'инстр')")}},
        {QStringLiteral("prihod"),
         {QStringLiteral("INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot, Notes) VALUES "
                         "(1, 1, '2003-08-15', 5, 'ПОСТ1', 'срочно'), "
                         "(2, 2, '2003-08-16', 3, 'ПОСТ2', NULL), "
                         "(3, 3, '2003-08-10', 1.5, 'ПОСТ1', NULL), "
                         "(4, 99, '2003-08-15', 7, 'ЧУЖОЙ', NULL)")}}, // no such item
        {QStringLiteral("rashod"),
         {QStringLiteral("INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet, Notes) VALUES "
                         "(1, 1, 'шт', '2003-08-15', 2, 'Z1', 'ОФИС1', 'РАСХОД', NULL), "
                         "(2, 1, 'шт', '2003-08-20', -1, 'Z1', 'ОФИС1', 'ОТЧЕТ', 'списано'), "
                         "(3, 2, 'на заказ', '2003-09-01', 1, 'Z2', 'ОФИС2', 'РАСХОД', NULL), "
                         "(4, 2, NULL, '2003-09-01', 1, NULL, 'ОФИС2', NULL, NULL)")}},
    };
}

template <class W>
QAction* item(W* w, const char* name)
{
    auto* a = w->template findChild<QAction*>(QString::fromLatin1(name));
    if (!a)
        qFatal("no menu item %s", name);
    return a;
}

} // namespace

class TestLists : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void statementsLineForLine();
    void filterClauseTakesEveryBoxInOrder_data();
    void filterClauseTakesEveryBoxInOrder();
    void typingRefreshesOnceAfterTheDelay();
    void dateFilterModesAndPickers();
    void columnWidthFiles();
    void widthFileThatCannotBeWritten();
    void readOnlyWidthFile();
    void sortByTitleKeepsThroughFiltering();
    void failedRefreshStopsTimerAndStaysUsable();
    void documentKindMenuAndShowAll();
    void keyChains_data();
    void keyChains();
    void menusAndDelays();

private:
    std::unique_ptr<support::DataDir> data_;
};

void TestLists::initTestCase()
{
    support::pinRussianLocale();
    data_ = std::make_unique<support::DataDir>(sampleData());
    Form_prihod = new TForm_prihod;
    Form_rashodniki = new TForm_rashodniki;
}

void TestLists::cleanupTestCase()
{
    delete Form_rashodniki;
    delete Form_prihod;
    Form_rashodniki = nullptr;
    Form_prihod = nullptr;
    data_.reset();
}

// Each test starts from empty boxes, no date filter, no sort, all kinds listed.
void TestLists::init()
{
    for (auto* list : {Form_prihod->list(), Form_rashodniki->list()}) {
        list->clearBoxes();
        list->dateCheck()->setChecked(false);
        list->dateMode()->setCurrentIndex(0);
        list->timer()->stop();
    }
    Form_rashodniki->N16Click();
    QFile::remove(data_->path(QStringLiteral("prihodniki.ini")));
    QFile::remove(data_->path(QStringLiteral("rashodniki.ini")));
}

void TestLists::statementsLineForLine()
{
    // The statements stored with the windows, opened at creation.
    const QStringList receiptsHead = {
        " select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, prihod.dayPR , prihod.ot, prihod.notes",
        " from prihod, nomen", " where prihod.nomen_id=nomen.id"};
    const QStringList issuesHead = {
        " select rashod.id, nomen.artikul, nomen.name, ",
        "        rashod.typ, rashod.dayR , rashod.kolvo,",
        "        rashod.ZakazN , rashod.office, rashod.otchet, rashod.notes, rashod.nomen_id",
        " from rashod, nomen", " where rashod.nomen_id=nomen.id"};

    Form_prihod->N_updateClick();
    QCOMPARE(Form_prihod->Query1->sql(), (receiptsHead + QStringList{" ", "  ", " ", "", " "}));
    Form_rashodniki->N_updateClick();
    QCOMPARE(Form_rashodniki->Query1->sql(), (issuesHead + QStringList{" ", " ", "  ", " ", "", " "}));

    // A receipt whose item is missing is not listed; the counter tells the rows.
    QCOMPARE(idSet(Form_prihod->Query1), (QSet<qint64>{1, 2, 3}));
    QCOMPARE(Form_prihod->Label_recodcount->text(), QStringLiteral("выбрано строк 3"));
    QCOMPARE(Form_rashodniki->Label_recodcount->text(), QStringLiteral("выбрано строк 4"));

    // The grid's columns, titles and the notes marker.
    const QStringList receiptTitles = {"id", "артикул", "название", "кол-во", "дата", "поставщик", "прим"};
    QStringList titles;
    for (int c = 0; c < Form_prihod->DBGrid1->columnCount(); ++c)
        titles << Form_prihod->DBGrid1->title(c);
    QCOMPARE(titles, receiptTitles);
    QCOMPARE(Form_prihod->DBGrid1->cellText(0, 6), QStringLiteral("(MEMO)"));
    QCOMPARE(Form_prihod->DBGrid1->cellText(0, 4), QStringLiteral("15.08.2003"));
    QCOMPARE(Form_prihod->DBGrid1->cellText(2, 3), QStringLiteral("1,5"));
    titles.clear();
    for (int c = 0; c < Form_rashodniki->DBGrid1->columnCount(); ++c)
        titles << Form_rashodniki->DBGrid1->title(c);
    QCOMPARE(titles, (QStringList{"id", "артикул", "наименование", "тип", "дата", "кол-во", "заказ №",
                                  "отдел", "документ", "примечания", "nomen_id"}));
    // The date filter's starting values.
    QVERIFY(!Form_prihod->CheckBox1->isChecked());
    QCOMPARE(Form_prihod->ComboBox1->currentIndex(), 0);
    QCOMPARE(Form_prihod->DateTimePicker1->date(), QDate(2003, 8, 15));
    QCOMPARE(Form_prihod->DateTimePicker2->date(), QDate(2003, 8, 15));
    QCOMPARE(Form_rashodniki->DateTimePicker1->date(), QDate::currentDate());
    QCOMPARE(Form_rashodniki->DateTimePicker2->date(), QDate::currentDate().addDays(-1));

    // The notes box shows the current row's notes.
    Form_rashodniki->Query1->moveTo(1);
    QCOMPARE(Form_rashodniki->DBMemo1->toPlainText(), QStringLiteral("списано"));
}

void TestLists::filterClauseTakesEveryBoxInOrder_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("boxes"); // name=text
    QTest::addColumn<QString>("kind");      // the issue list's document-kind item
    QTest::addColumn<QString>("where");
    QTest::addColumn<QList<qint64>>("listed");

    QTest::newRow("receipts, every box and the date range")
        << "prihod"
        << QStringList{"Edit7=ср", "Edit6=пост", "Edit4=5", "Edit3=ст", "Edit2=ab", "Edit1=>0"} << ""
        << "   and  id >0 and Upper(Artikul) like '%AB%' and Upper(name) like '%СТ%' and  kolvo=5"
           " and dayPR >='1.8.2003'  and dayPR <='31.8.2003'  and Upper(ot) like '%ПОСТ%'"
           " and notes like '%ср%'"
        << QList<qint64>{1};
    QTest::newRow("receipts, a quote in a box is a character")
        << "prihod" << QStringList{"Edit3=o'k"} << ""
        << "   and Upper(name) like '%O''K%' and dayPR >='1.8.2003'  and dayPR <='31.8.2003' "
        << QList<qint64>{};
    QTest::newRow("issues, kind first, then every box")
        << "rashod"
        << QStringList{"Edit9=x", "Edit8=офис", "Edit7=z", "Edit6=<=2", "Edit4=ш", "Edit3=с", "Edit2=ab", "Edit1=1"}
        << "N15"
        << "   and otchet='РАСХОД' and  id=1 and Upper(Artikul) like '%AB%' and Upper(name) like '%С%'"
           " and Upper(typ) like '%Ш%' and dayR >='1.8.2003'  and dayR <='31.8.2003'  and  kolvo <=2"
           " and Upper(ZakazN) like '%Z%' and Upper(Office) like '%ОФИС%' and notes like '%x%'"
        << QList<qint64>{};
    QTest::newRow("issues, reports only, notes box keeps its letter case")
        << "rashod" << QStringList{"Edit9=спис"} << "N14"
        << "   and otchet='ОТЧЕТ' and dayR >='1.8.2003'  and dayR <='31.8.2003'  and notes like '%спис%'"
        << QList<qint64>{2};
}

void TestLists::filterClauseTakesEveryBoxInOrder()
{
    QFETCH(QString, window);
    QFETCH(QStringList, boxes);
    QFETCH(QString, kind);
    QFETCH(QString, where);
    QFETCH(QList<qint64>, listed);

    ui::Form* w = window == QLatin1String("prihod") ? static_cast<ui::Form*>(Form_prihod)
                                                    : static_cast<ui::Form*>(Form_rashodniki);
    lists::ListMechanics* list = window == QLatin1String("prihod") ? Form_prihod->list()
                                                                   : Form_rashodniki->list();
    activate(w);
    if (!kind.isEmpty())
        item(Form_rashodniki, kind.toLatin1().constData())->trigger();
    for (const QString& b : boxes) {
        const QString name = b.section(u'=', 0, 0);
        QLineEdit* e = list->box(name);
        QVERIFY2(e, qPrintable(name));
        e->setFocus();
        test::typeText(e, b.section(u'=', 1));
    }
    list->dateCheck()->setChecked(true);
    list->dateMode()->setCurrentIndex(3);
    list->date1()->setDate(QDate(2003, 8, 1));
    list->date2()->setDate(QDate(2003, 8, 31));
    QCOMPARE(list->BuildFilterClause(), where);

    test::DialogScript dialogs; // the engine takes the statement: no message
    fire(list->timer());
    QVERIFY(!list->timer()->isActive());
    QCOMPARE(ids(list->query()), listed);
    QCOMPARE(list->query()->sql().at(list->spec().head.size()), where);
    VERIFY_DIALOGS(dialogs);
    w->hide();
}

void TestLists::typingRefreshesOnceAfterTheDelay()
{
    lists::ListMechanics* list = Form_prihod->list();
    Form_prihod->N_updateClick();
    const int before = list->refreshCount();
    QCOMPARE(list->timer()->interval(), 1000); // the receipt list's delay at start

    Form_prihod->Edit6->setFocus();
    test::typeText(Form_prihod->Edit6, QStringLiteral("пост1"));
    QCOMPARE(Form_prihod->Edit6->text(), QStringLiteral("ПОСТ1")); // capitals
    QVERIFY(list->timer()->isActive());
    QCOMPARE(list->refreshCount(), before); // typing alone does not refresh
    fire(list->timer());
    QCOMPARE(list->refreshCount(), before + 1);
    QVERIFY(!list->timer()->isActive());
    QCOMPARE(idSet(Form_prihod->Query1), (QSet<qint64>{1, 3}));
    QCOMPARE(Form_prihod->Label_recodcount->text(), QStringLiteral("выбрано строк 2"));

    // The notes box keeps what is typed as typed.
    test::typeText(Form_prihod->Edit7, QStringLiteral("Ср"));
    QCOMPARE(Form_prihod->Edit7->text(), QStringLiteral("Ср"));
}

void TestLists::dateFilterModesAndPickers()
{
    TForm_prihod* w = Form_prihod;
    activate(w);
    QStringList modes;
    for (int i = 0; i < w->ComboBox1->count(); ++i)
        modes << w->ComboBox1->itemText(i);
    QCOMPARE(modes, (QStringList{"РАВНО", "С ...", "ПО...", "С -ПО"}));

    QVERIFY(!w->GroupBox1->isVisible());
    QVERIFY(!w->list()->timer()->isActive());
    w->CheckBox1->setChecked(true); // a change like any other: the timer starts
    QVERIFY(w->GroupBox1->isVisible());
    QVERIFY(!w->DateTimePicker2->isVisible());

    struct Case { int mode; QDate d1, d2; QList<qint64> listed; bool secondShown; };
    const Case cases[] = {
        {0, {2003, 8, 15}, {2003, 8, 1}, {1}, false},
        {1, {2003, 8, 15}, {2003, 8, 1}, {1, 2}, false},
        {2, {2003, 8, 15}, {2003, 8, 1}, {1, 3}, false},
        {3, {2003, 8, 10}, {2003, 8, 15}, {1, 3}, true},
        {3, {2003, 8, 15}, {2003, 8, 15}, {1}, true},
        {3, {2003, 8, 16}, {2003, 8, 10}, {}, true}, // the second date before the first
    };
    for (const Case& c : cases) {
        w->ComboBox1->setCurrentIndex(c.mode);
        w->DateTimePicker1->setDate(c.d1);
        w->DateTimePicker2->setDate(c.d2);
        QCOMPARE(w->DateTimePicker2->isVisible(), c.secondShown);
        fire(w->Timer1);
        QCOMPARE(idSet(w->Query1), QSet<qint64>(c.listed.begin(), c.listed.end()));
    }
    // "РАВНО" hides the second date, which stays for the next "С -ПО".
    w->ComboBox1->setCurrentIndex(0);
    QVERIFY(!w->DateTimePicker2->isVisible());
    QCOMPARE(w->DateTimePicker2->date(), QDate(2003, 8, 10));
    w->ComboBox1->setCurrentIndex(3);
    QVERIFY(w->DateTimePicker2->isVisible());
    QCOMPARE(w->DateTimePicker2->date(), QDate(2003, 8, 10));

    w->CheckBox1->setChecked(false);
    QVERIFY(!w->GroupBox1->isVisible());
    fire(w->Timer1);
    QCOMPARE(idSet(w->Query1), (QSet<qint64>{1, 2, 3}));
    w->hide();
}

void TestLists::columnWidthFiles()
{
    TForm_prihod* w = Form_prihod;
    ui::DBGrid* g = w->DBGrid1;
    const QString file = QStringLiteral("prihodniki.ini");
    QVERIFY(!QFile::exists(data_->path(file)));
    w->N_updateClick();
    QVERIFY(QFile::exists(data_->path(file))); // created empty
    QCOMPARE(QFileInfo(data_->path(file)).size(), 0);
    QList<int> defaults;
    for (int c = 0; c < g->columnCount(); ++c)
        defaults << g->columnWidthPx(c);
    QCOMPARE(defaults.at(0), g->defaultWidthPx(15));
    QCOMPARE(defaults.at(2), g->defaultWidthPx(30));
    w->N_updateClick(); // read again without error
    QCOMPARE(g->columnWidthPx(2), defaults.at(2));

    // Saving writes one line per column and refreshes.
    g->setColumnWidthPx(1, 61);
    const int before = w->list()->refreshCount();
    activate(w);
    QTest::keyClick(w->Edit1, Qt::Key_F2);
    QCOMPARE(w->list()->refreshCount(), before + 1);
    bool crlf = false;
    QStringList expected;
    for (int c = 0; c < 7; ++c)
        expected << QString::number(c == 1 ? 61 : defaults.at(c));
    QCOMPARE(data_->readCp1251(file, &crlf), expected);
    QVERIFY(crlf);
    QCOMPARE(g->columnWidthPx(1), 61);

    // Fewer lines than columns, empty and broken lines: those columns keep their widths.
    data_->writeFile(file, "50\r\n\r\nabc\r\n44\r\n");
    w->N_updateClick();
    QCOMPARE(g->columnWidthPx(0), 50);
    QCOMPARE(g->columnWidthPx(1), defaults.at(1));
    QCOMPARE(g->columnWidthPx(2), defaults.at(2));
    QCOMPARE(g->columnWidthPx(3), 44);
    for (int c = 4; c < 7; ++c)
        QCOMPARE(g->columnWidthPx(c), defaults.at(c));

    // The boxes lie over their columns from x = 15, the hidden date box too.
    int x = 15;
    const QList<QLineEdit*> order = {w->Edit1, w->Edit2, w->Edit3, w->Edit4, w->Edit5, w->Edit6, w->Edit7};
    for (int c = 0; c < 7; ++c) {
        QCOMPARE(order.at(c)->x(), x);
        QCOMPARE(order.at(c)->width(), g->columnWidthPx(c));
        x += g->columnWidthPx(c);
    }
    QVERIFY(w->Edit5->isHidden());
    // The grid's first column starts where the boxes start.
    QCOMPARE(g->mapTo(w, QPoint(g->columnViewportPosition(0), 0)).x() + g->viewport()->x()
                 - g->mapTo(w, QPoint(0, 0)).x(),
             15);

    // Dragging a column wider does not move the boxes; the next refresh restores it.
    g->horizontalHeader()->resizeSection(2, 300);
    QCOMPARE(w->Edit3->width(), defaults.at(2));
    w->N_updateClick();
    QCOMPARE(g->columnWidthPx(2), defaults.at(2));

    // The issue list writes all eleven columns.
    Form_rashodniki->N10Click();
    QCOMPARE(data_->readCp1251(QStringLiteral("rashodniki.ini")).size(), 11);
    w->hide();
}

void TestLists::widthFileThatCannotBeWritten()
{
    // A directory where the file should be: nothing can write it, not even root.
    QVERIFY(QDir(data_->path({})).mkdir(QStringLiteral("rashodniki.ini")));
    test::DialogScript dialogs;
    const int before = Form_rashodniki->list()->refreshCount();
    Form_rashodniki->DBGrid1->setColumnWidthPx(0, 33);
    Form_rashodniki->N10Click();
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY2(dialogs.messages().at(0).contains(QStringLiteral("rashodniki.ini")),
             qPrintable(dialogs.messages().at(0)));
    QCOMPARE(dialogs.last().icon, ui::dlg::Icon::Error);
    QCOMPARE(Form_rashodniki->list()->refreshCount(), before); // not refreshed
    QCOMPARE(Form_rashodniki->DBGrid1->columnWidthPx(0), 33);
    QVERIFY(QDir(data_->path({})).rmdir(QStringLiteral("rashodniki.ini")));
}

// Widths the user protected with a cleared write bit stay, even for root: the
// save says so and does not refresh.
void TestLists::readOnlyWidthFile()
{
    const QString path = data_->path(QStringLiteral("rashodniki.ini"));
    QFile::remove(path);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("40\r\n50\r\n");
    }
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    test::DialogScript dialogs;
    const int before = Form_rashodniki->list()->refreshCount();
    Form_rashodniki->DBGrid1->setColumnWidthPx(0, 33);
    Form_rashodniki->N10Click();
    QCOMPARE(dialogs.messages(),
             QStringList{QStringLiteral(
                 "Не удалось записать файл \"rashodniki.ini\": файл защищён от записи")});
    QCOMPARE(dialogs.last().icon, ui::dlg::Icon::Error);
    QCOMPARE(Form_rashodniki->list()->refreshCount(), before);
    QCOMPARE(Form_rashodniki->DBGrid1->columnWidthPx(0), 33);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("40\r\n50\r\n"));
    f.close();
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::remove(path));
}

void TestLists::sortByTitleKeepsThroughFiltering()
{
    TForm_rashodniki* w = Form_rashodniki;
    activate(w);
    w->N_updateClick();
    ui::DBGrid* g = w->DBGrid1;
    QHeaderView* h = g->horizontalHeader();
    // The date: ascending, then descending.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, titleCentre(g, 4));
    QCOMPARE(w->list()->sortText(), QStringLiteral(" order by dayR"));
    QCOMPARE(w->Query1->sql().at(w->Query1->sql().size() - 2), QStringLiteral(" order by dayR"));
    QCOMPARE(ids(w->Query1).first(), 1);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, titleCentre(g, 4));
    QCOMPARE(w->list()->sortText(), QStringLiteral(" order by dayR desc "));
    QVERIFY(g->titleBold(4));
    QVERIFY(g->titleBlue(4));
    QCOMPARE(ids(w->Query1).last(), 1);

    // The notes title leaves the sort as it was.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, titleCentre(g, 9));
    QCOMPARE(w->list()->sortText(), QStringLiteral(" order by dayR desc "));
    QVERIFY(!g->titleBold(9));

    // Typing keeps the descending order but shows the title plain.
    w->Edit8->setFocus();
    test::typeText(w->Edit8, QStringLiteral("офис1"));
    fire(w->Timer1);
    QCOMPARE(ids(w->Query1), (QList<qint64>{2, 1}));
    QVERIFY(!g->titleBold(4));
    QVERIFY(!g->titleBlue(4));

    // Another column sorts ascending by it.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, titleCentre(g, 0));
    QCOMPARE(w->list()->sortText(), QStringLiteral(" order by id"));
    QVERIFY(g->titleBold(0));
    QVERIFY(!g->titleBlue(0));
    // Back to no sort for the other tests: the sort text stays until the next click,
    // so the tests that follow only rely on row sets.
    w->hide();
}

void TestLists::failedRefreshStopsTimerAndStaysUsable()
{
    TForm_prihod* w = Form_prihod;
    w->N_updateClick();
    const QString counter = w->Label_recodcount->text();
    const int before = w->list()->refreshCount();
    // A pattern longer than the engine takes.
    w->Edit3->setText(test::longCyrillic(30000));
    QVERIFY(w->Timer1->isActive());
    test::DialogScript dialogs;
    w->N_updateClick(); // F5 before the delay ran out
    QCOMPARE(dialogs.messages(), QStringList{w->Query1->sqlText()});
    QVERIFY(dialogs.messages().at(0).startsWith(QStringLiteral(" select prihod.id, nomen.artikul")));
    QVERIFY(dialogs.messages().at(0).contains(QStringLiteral("\n from prihod, nomen\n")));
    QVERIFY(!w->Timer1->isActive()); // the receipt list stops its timer
    QVERIFY(!QFile::exists(data_->path(QStringLiteral("SQL.err"))));
    QCOMPARE(w->DBGrid1->model()->rowCount(), 0);
    QCOMPARE(w->Label_recodcount->text(), counter);
    QCOMPARE(w->list()->refreshCount(), before);

    // Correcting the box refreshes after the delay as usual.
    w->Edit3->clear();
    fire(w->Timer1);
    QCOMPARE(idSet(w->Query1), (QSet<qint64>{1, 2, 3}));
    QCOMPARE(w->DBGrid1->model()->rowCount(), 3);
    VERIFY_DIALOGS(dialogs);
}

void TestLists::documentKindMenuAndShowAll()
{
    TForm_rashodniki* w = Form_rashodniki;
    activate(w);
    QCOMPARE(w->N_pokaz->title(), QStringLiteral("показывать ВСЁ"));
    struct Case { QAction* item; QString heading; QString tail; QList<qint64> listed; };
    const Case cases[] = {
        {w->N14, "Список ОТЧЁТов", "   and otchet='ОТЧЕТ'", {2}},
        {w->N15, "Список РАСХОДников", "   and otchet='РАСХОД'", {1, 3}},
        {w->N16, "Список РАСХОДников и ОТЧЁТов", "  ", {1, 2, 3, 4}}, // empty kind too
    };
    for (const Case& c : cases) {
        c.item->trigger();
        QCOMPARE(w->N_pokaz->title(), c.item->text());
        QCOMPARE(w->Label1->text(), c.heading);
        QCOMPARE(w->Query1->sql().at(7), c.tail);
        QCOMPARE(idSet(w->Query1), QSet<qint64>(c.listed.begin(), c.listed.end()));
    }

    // "показать все документы" empties the boxes; the changes start the delayed
    // refresh, and the document kind stays.
    w->N15->trigger();
    w->Edit2->setText(QStringLiteral("GL"));
    w->Timer1->stop();
    const int before = w->list()->refreshCount();
    w->Edit1->setFocus();
    QTest::keyClick(w->Edit1, Qt::Key_F12);
    QCOMPARE(w->Edit2->text(), QString());
    QCOMPARE(w->list()->refreshCount(), before);
    fire(w->Timer1);
    QCOMPARE(w->list()->refreshCount(), before + 1);
    QCOMPARE(idSet(w->Query1), (QSet<qint64>{1, 3}));
    // With every box empty already, nothing happens.
    QTest::keyClick(w->Edit1, Qt::Key_F12);
    QVERIFY(!w->Timer1->isActive());
    w->hide();
}

void TestLists::keyChains_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to"); // "grid", a box, or the same box

    const int enter = Qt::Key_Return, down = Qt::Key_Down;
    QTest::newRow("receipts Edit1 Enter") << "prihod" << "Edit1" << enter << "Edit2";
    QTest::newRow("receipts Edit3 Enter") << "prihod" << "Edit3" << enter << "Edit4";
    QTest::newRow("receipts Edit4 Enter skips the date box") << "prihod" << "Edit4" << enter << "Edit6";
    QTest::newRow("receipts Edit6 Enter ends the chain") << "prihod" << "Edit6" << enter << "Edit6";
    QTest::newRow("receipts Edit7 Enter") << "prihod" << "Edit7" << enter << "Edit7";
    QTest::newRow("receipts Edit7 Down") << "prihod" << "Edit7" << down << "grid";
    QTest::newRow("receipts Edit2 Down") << "prihod" << "Edit2" << down << "grid";
    QTest::newRow("issues Edit6 Enter") << "rashod" << "Edit6" << enter << "Edit7";
    QTest::newRow("issues Edit8 Enter to notes") << "rashod" << "Edit8" << enter << "Edit9";
    QTest::newRow("issues Edit9 Enter") << "rashod" << "Edit9" << enter << "Edit9";
    QTest::newRow("issues Edit8 Down") << "rashod" << "Edit8" << down << "grid";
    QTest::newRow("issues notes Down stays") << "rashod" << "Edit9" << down << "Edit9";
}

void TestLists::keyChains()
{
    QFETCH(QString, window);
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);
    ui::Form* w = window == QLatin1String("prihod") ? static_cast<ui::Form*>(Form_prihod)
                                                    : static_cast<ui::Form*>(Form_rashodniki);
    lists::ListMechanics* list = window == QLatin1String("prihod") ? Form_prihod->list()
                                                                   : Form_rashodniki->list();
    activate(w);
    QLineEdit* e = list->box(from);
    e->setFocus();
    QVERIFY(e->hasFocus());
    QTest::keyClick(e, Qt::Key(key));
    QWidget* expected = to == QLatin1String("grid") ? static_cast<QWidget*>(list->grid())
                                                    : list->box(to);
    QCOMPARE(QApplication::focusWidget(), expected);
    w->hide();
}

void TestLists::menusAndDelays()
{
    auto captions = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-")
                                     : a->text() + (a->shortcut().isEmpty() ? QString()
                                                                            : u'\t' + a->shortcut().toString()));
        return out;
    };
    auto menus = [&](QMenuBar* bar) {
        QStringList out;
        for (QAction* a : bar->actions())
            out << a->text() + u':' + captions(a->menu()).join(u'|');
        return out;
    };
    QCOMPARE(menus(Form_prihod->MainMenu1),
             (QStringList{"приходник:добавить\tIns|поправить\tF4|удалить\tShift+Del|Спрашивать перед удалением|-|выход|-|showSQL",
                          "таблица:ообновить данные\tF5|запомнить ширину колонок\tF2",
                          "печать:в Excel\tCtrl+P",
                          "задержка:0,1 сек|0,5 сек|1 сек|2 cек|5 сек"}));
    QCOMPARE(menus(Form_rashodniki->MainMenu1),
             (QStringList{"Документ:добавить РАСХОД\tIns|добавить Отчёт\tCtrl+Ins|поправить\tF4|удалить\tShift+Del"
                          "|Спрашивать перед удалением|показать все документы\tF12|-|выход|-|showSQL|загрузка из Excell",
                          "таблица:ообновить данные\tF5|запомнить ширину колонок\tF2",
                          "печать:в Excel\tCtrl+P|выгрузить в Excell",
                          "задержка:0,1 сек|0,5 сек|1 сек|2 cек|5 сек",
                          "показывать ВСЁ:показывать только ОТЧЁТЫ|показывать только РАСХОД|показывать ВСЁ"}));
    // "2 cек" is written with a Latin c.
    QCOMPARE(item(Form_prihod, "N2c1")->text().at(2), QLatin1Char('c'));

    // Delays set the interval without starting the timer; no entry shows a mark.
    const struct { const char* name; int ms; } delays[] = {
        {"N011", 100}, {"N051", 500}, {"N13", 1000}, {"N2c1", 2000}, {"N51", 5000}};
    for (auto* w : {static_cast<ui::Form*>(Form_prihod), static_cast<ui::Form*>(Form_rashodniki)}) {
        QTimer* t = w->findChild<QTimer*>(QStringLiteral("Timer1"));
        for (const auto& d : delays) {
            item(w, d.name)->trigger();
            QCOMPARE(t->interval(), d.ms);
            QVERIFY(!t->isActive());
            QVERIFY(!item(w, d.name)->isChecked());
        }
    }
    Form_rashodniki->list()->setDelay(200);

    // Ask before deleting: checked at start, a click inverts it.
    QVERIFY(Form_prihod->N_ask_del->isChecked());
    Form_prihod->N_ask_del->trigger();
    QVERIFY(!Form_prihod->N_ask_del->isChecked());
    Form_prihod->N_ask_del->trigger();
    QVERIFY(Form_prihod->N_ask_del->isChecked());

    // showSQL shows the statement, line under line.
    Form_rashodniki->N_updateClick();
    test::DialogScript dialogs;
    Form_rashodniki->showSQL1->trigger();
    QCOMPARE(dialogs.messages(), QStringList{Form_rashodniki->Query1->sql().join(u'\n')});

    // Accessible names: the hint, else the title of the column the box sits over.
    QCOMPARE(Form_prihod->Edit4->accessibleName(), QStringLiteral("кол-во"));
    QCOMPARE(Form_rashodniki->Edit8->accessibleName(), QStringLiteral("поиск по Офису."));
    QCOMPARE(Form_rashodniki->Edit8->toolTip(), QStringLiteral("поиск по Офису."));
}

QTEST_MAIN(TestLists)
#include "test_lists.moc"
