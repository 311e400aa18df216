// The item list window driven through its keys, menus and buttons: the typing
// timer and its statement, the three title clicks, the width file, the item picker
// protocol in both modes with its three ways of closing, add and edit through the
// item cursor, deletion refused for items with documents, a failed refresh, and
// the time-to-order mode.
#include "catalogue/nomen.h"
#include "catalogue/nomenEdit.h"
#include "support/datadir.h"
#include "lists/listwindow.h"
#include "platform/db/query.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "store/tables.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/list_window.h"
#include "support/modal_script.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

namespace {

using test::activate;
using test::fire;
using test::ids;
using test::idSet;
using test::titleCentre;

const QString kIssuesRefusal = QStringLiteral("не могу удалить эту номенклатуру (по ней выписан РАСХОДНИК(и) )");
const QString kReceiptsRefusal = QStringLiteral("не могу удалить эту номенклатуру (по ней выписан ПРИХОДНИК(и) )");

QHash<QString, QStringList> sampleData()
{
    return {
        {QStringLiteral("nomen"),
         {QStringLiteral("INSERT INTO nomen (Id, Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg) VALUES "
                         "(1, 'AB-1', 'Стекло синее', 'RU', 2, 5, 'о стекле', 'стекло', 'окна'), "
                         "(2, 'AB-2', 'Клей', 'DE', 10, 3, NULL, 'материал', 'клей'), "
                         "(3, 'GL-3', 'Молоток', 'CN', 1, 0, NULL, 'инструмент', 'инстр'), "
                         "(4, 'ab-4', 'Лампа', 'RU', 5, 1, NULL, 'свет', 'свет'), "
                         "(5, 'HT-5', 'Кран', 'RU', NULL, NULL, NULL, NULL, NULL), "
                         "(6, 'HT-6', 'Вентиль', 'IT', 0, 2, NULL, NULL, NULL), "
                         "(7, 'MR-7', 'Муфта', 'RU', 0, 0, NULL, NULL, NULL)")}},
        {QStringLiteral("prihod"),
         {QStringLiteral("INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot) VALUES "
                         "(1, '2003-08-15', 5, 'П1'), (2, '2003-08-15', 3, 'П1')")}},
        {QStringLiteral("rashod"),
         {QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) VALUES "
                         "(1, 'шт', '2003-08-16', 1, 'ОФИС1', 'РАСХОД'), "
                         "(6, 'шт', '2003-08-16', -1, 'ОФИС1', 'ОТЧЕТ')")}},
    };
}

QAction* item(const char* name)
{
    auto* a = Form_nomen->findChild<QAction*>(QString::fromLatin1(name));
    if (!a)
        qFatal("no menu item %s", name);
    return a;
}

QPoint rowCentre(ui::DBGrid* g, int row)
{
    return g->visualRect(g->model()->index(row, 1)).center();
}

// Items left in the table, read without the window.
QSet<qint64> storedIds()
{
    db::Query q;
    q.setSql({QStringLiteral("select id from nomen")});
    q.open();
    return idSet(&q);
}

} // namespace

class TestNomen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void twoQuickLettersGiveOneRefresh();
    void threeTitleClicks();
    void widthFileWithFewerLines();
    void pickerProtocol_data();
    void pickerProtocol();
    void pickerOnEmptyList();
    void addAndEditThroughTheItemCursor();
    void deleteRefusedForItemsWithDocuments();
    void deleteWithAndWithoutQuestion();
    void failedRefreshShowsStatementAndWritesSqlErr();
    void timeToOrderMenu();
    void keyChains();
    void rangeMarksByTheirKeys();
    void menus();

private:
    std::unique_ptr<support::DataDir> data_;
};

void TestNomen::initTestCase()
{
    support::pinRussianLocale();
    data_ = std::make_unique<support::DataDir>(sampleData());
    Form_nomen = new TForm_nomen;
    Form_nonenEdit = new TForm_nonenEdit;
    QCOMPARE(Form_nomen->Label_help->text(), QStringLiteral("список Номеклатуры\nдля Редактирования!"));
    QCOMPARE(Form_nomen->Query1->sql(), QStringList{"select * from nomen"});
    // The stored statement runs when the window is first shown, not at creation.
    QVERIFY(!Form_nomen->Query1->isActive());
    Form_nomen->show();
    QVERIFY(Form_nomen->Query1->isActive());
    Form_nomen->hide();
}

void TestNomen::cleanupTestCase()
{
    delete Form_nonenEdit;
    delete Form_nomen;
    Form_nonenEdit = nullptr;
    Form_nomen = nullptr;
    store::nomenTable().close();
    data_.reset();
}

void TestNomen::init()
{
    Form_nomen->list()->clearBoxes();
    Form_nomen->Timer1->stop();
    Form_nomen->Label_P->setText(QStringLiteral("edit"));
    QFile::remove(data_->path(QStringLiteral("nomen.ini")));
    QFile::remove(data_->path(QStringLiteral("SQL.err")));
}

void TestNomen::cleanup() { Form_nomen->hide(); }

void TestNomen::twoQuickLettersGiveOneRefresh()
{
    TForm_nomen* w = Form_nomen;
    activate(w); // shown: refreshed, the focus in the article box
    QCOMPARE(QApplication::focusWidget(), w->Edit3);
    const int before = w->list()->refreshCount();
    QCOMPARE(w->Timer1->interval(), 200);

    QTest::keyClicks(w->Edit3, QStringLiteral("ab"));
    QCOMPARE(w->Edit3->text(), QStringLiteral("AB"));
    QVERIFY(w->Timer1->isActive());
    QCOMPARE(w->list()->refreshCount(), before);
    fire(w->Timer1);
    QCOMPARE(w->list()->refreshCount(), before + 1);
    QVERIFY(!w->Timer1->isActive()); // no second refresh follows
    QCOMPARE(w->Query1->sql(), (QStringList{" select * from nomen ",
                                            " where 1=1  and Upper(Artikul) like '%AB%'", " ", "", " "}));
    QCOMPARE(idSet(w->Query1), (QSet<qint64>{1, 2, 4})); // "ab-4" too: the match ignores case
    QCOMPARE(w->Label_recodcount->text(), QStringLiteral("выбрано строк 3"));

    // Cyrillic capitals in the name box.
    w->Edit3->clear();
    w->Edit4->setFocus();
    test::typeText(w->Edit4, QStringLiteral("кл"));
    QCOMPARE(w->Edit4->text(), QStringLiteral("КЛ"));
    fire(w->Timer1);
    QCOMPARE(w->Query1->sql().at(1), QStringLiteral(" where 1=1  and Upper(name) like '%КЛ%'"));
    QCOMPARE(idSet(w->Query1), (QSet<qint64>{1, 2})); // "Клей", "Стекло синее"
    // The notes box of the current row.
    w->Edit4->clear();
    fire(w->Timer1);
    w->Query1->first();
    QCOMPARE(w->DBMemo1->toPlainText(), QStringLiteral("о стекле"));
}

void TestNomen::threeTitleClicks()
{
    TForm_nomen* w = Form_nomen;
    activate(w);
    ui::DBGrid* g = w->DBGrid1;
    QCOMPARE(g->columnFieldName(2), QStringLiteral("Artikul"));
    QHeaderView* h = g->horizontalHeader();
    struct Step { QString sort; bool blue; qint64 firstId; };
    const Step steps[] = {
        {" order by Artikul", false, 1},
        {" order by Artikul desc ", true, 7}, // "ab-4" sorts with "AB-1", letter case aside
        {" order by Artikul", false, 1},
    };
    for (const Step& s : steps) {
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, titleCentre(g, 2));
        QCOMPARE(w->list()->sortText(), s.sort);
        QCOMPARE(w->Query1->sql().at(3), s.sort);
        QVERIFY(g->titleBold(2));
        QCOMPARE(g->titleBlue(2), s.blue);
        QCOMPARE(ids(w->Query1).first(), s.firstId);
    }
    // The notes title does not sort.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, titleCentre(g, 8));
    QCOMPARE(w->list()->sortText(), QStringLiteral(" order by Artikul"));
    QVERIFY(!g->titleBold(8));
    // "показать ВСЁ" leaves the sort; the next refresh shows the title plain.
    w->Edit2->setText(QStringLiteral("КЛ"));
    item("N_all")->trigger();
    QCOMPARE(w->Edit2->text(), QString());
    QCOMPARE(w->list()->sortText(), QStringLiteral(" order by Artikul"));
    QVERIFY(!g->titleBold(2));
    QCOMPARE(ids(w->Query1).size(), 7);
}

void TestNomen::widthFileWithFewerLines()
{
    TForm_nomen* w = Form_nomen;
    ui::DBGrid* g = w->DBGrid1;
    w->n_updateClick();
    QVERIFY(!QFile::exists(data_->path(QStringLiteral("nomen.ini")))); // left missing
    QList<int> defaults;
    const int chars[] = {7, 10, 12, 25, 13, 12, 12, 24, 12};
    for (int c = 0; c < 9; ++c) {
        defaults << g->columnWidthPx(c);
        QCOMPARE(defaults.at(c), std::max(g->defaultWidthPx(chars[c]), defaults.at(c)));
    }
    QCOMPARE(defaults.at(3), g->defaultWidthPx(25));

    data_->writeFile(QStringLiteral("nomen.ini"), "100\r\n120\r\n");
    w->n_updateClick();
    QCOMPARE(g->columnWidthPx(0), 100);
    QCOMPARE(g->columnWidthPx(1), 120);
    for (int c = 2; c < 9; ++c)
        QCOMPARE(g->columnWidthPx(c), defaults.at(c));

    // Both id boxes over the Id column; x advances once for them.
    QCOMPARE(w->Edit1->geometry().x(), 15);
    QCOMPARE(w->Edit11->geometry().x(), 15);
    QCOMPARE(w->Edit1->width(), 100);
    QCOMPARE(w->Edit11->width(), 100);
    QVERIFY(w->Edit11->y() < w->Edit1->y()); // one row higher
    QCOMPARE(w->Edit2->x(), 115);
    QCOMPARE(w->Edit2->width(), 120);
    QCOMPARE(w->Edit3->x(), 235);
    int x = 235;
    const QList<QLineEdit*> rest = {w->Edit3, w->Edit4, w->Edit5, w->Edit6, w->Edit8, w->Edit9};
    for (int i = 0; i < rest.size(); ++i) {
        QCOMPARE(rest.at(i)->x(), x);
        QCOMPARE(rest.at(i)->width(), g->columnWidthPx(i + 2));
        x += g->columnWidthPx(i + 2);
    }
    const QRect notes = w->Edit7->geometry();
    w->n_updateClick();
    QCOMPARE(w->Edit7->geometry(), notes); // sits over no column

    // F2 writes the nine widths; every later refresh reads them.
    activate(w);
    g->setColumnWidthPx(8, 77);
    QTest::keyClick(w->Edit3, Qt::Key_F2);
    QCOMPARE(data_->readCp1251(QStringLiteral("nomen.ini")).size(), 9);
    QCOMPARE(data_->readCp1251(QStringLiteral("nomen.ini")).at(8), QStringLiteral("77"));
    QCOMPARE(g->columnWidthPx(8), 77);
    QCOMPARE(g->columnWidthPx(0), 100);
}

void TestNomen::pickerProtocol_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("editorShown");

    for (const char* mode : {"select", "edit"}) {
        const bool select = QByteArray(mode) == "select";
        const QString m = QString::fromLatin1(mode);
        QTest::addRow("%s, OK button", mode) << m << "button_ok" << "OK" << false;
        QTest::addRow("%s, Enter in the grid", mode) << m << "enter" << "OK" << false;
        QTest::addRow("%s, double click", mode) << m << "double" << (select ? "OK" : m) << !select;
        QTest::addRow("%s, cancel button", mode) << m << "button2" << "отмена" << false;
        QTest::addRow("%s, menu close", mode) << m << "menu" << m << false;
        QTest::addRow("%s, close box", mode) << m << "closebox" << m << false;
    }
}

void TestNomen::pickerProtocol()
{
    QFETCH(QString, mode);
    QFETCH(QString, way);
    QFETCH(QString, result);
    QFETCH(bool, editorShown);
    TForm_nomen* w = Form_nomen;

    // The boxes as the user last left them.
    w->Edit5->setText(QStringLiteral("RU"));
    w->Timer1->stop();
    w->Label_P->setText(mode);
    const int before = w->list()->refreshCount();
    test::ModalScript modal;
    qint64 chosen = -1;
    modal.on(w, [&](TForm_nomen* f) {
        QApplication::setActiveWindow(f);
        QCOMPARE(f->list()->refreshCount(), before + 1); // refreshed when shown
        QCOMPARE(idSet(f->Query1), (QSet<qint64>{1, 4, 5, 7}));
        QCOMPARE(f->Query1->recNo(), 0);
        QCOMPARE(QApplication::focusWidget(), f->Edit3);
        // The user moves to the second row in the grid.
        f->DBGrid1->setFocus();
        QTest::keyClick(f->DBGrid1, Qt::Key_Down);
        QCOMPARE(f->Query1->recNo(), 1);
        chosen = f->Query1->asInteger(QStringLiteral("id"));
        if (way == QLatin1String("button_ok"))
            QTest::mouseClick(f->Button_ok, Qt::LeftButton);
        else if (way == QLatin1String("enter"))
            QTest::keyClick(f->DBGrid1, Qt::Key_Return);
        else if (way == QLatin1String("double"))
            QTest::mouseDClick(f->DBGrid1->viewport(), Qt::LeftButton, {}, rowCentre(f->DBGrid1, 1));
        else if (way == QLatin1String("button2"))
            QTest::mouseClick(f->Button2, Qt::LeftButton);
        else if (way == QLatin1String("menu"))
            f->N_close->trigger();
        else
            f->close();
    });
    if (editorShown)
        modal.on(Form_nonenEdit, [&](TForm_nonenEdit*) {
            QCOMPARE(store::nomenTable().asInteger(QStringLiteral("Id")), chosen);
        });
    w->showModal();
    VERIFY_MODAL(modal);
    QCOMPARE(w->Label_P->text(), result);
    QVERIFY(!w->isVisible());
    // The query stays open; an OK leaves the chosen row current.
    QVERIFY(w->Query1->isActive());
    if (result == QLatin1String("OK")) {
        QCOMPARE(w->Query1->asInteger(QStringLiteral("id")), chosen);
        QCOMPARE(w->Query1->asString(QStringLiteral("Artikul")).isEmpty(), false);
    }
    if (editorShown)
        QCOMPARE(w->Query1->recNo(), 0); // the double-click edit refreshes once more
}

void TestNomen::pickerOnEmptyList()
{
    TForm_nomen* w = Form_nomen;
    w->Edit3->setText(QStringLiteral("НЕТ ТАКОГО"));
    w->Label_P->setText(QStringLiteral("select"));
    test::ModalScript modal;
    modal.on(w, [](TForm_nomen* f) {
        QCOMPARE(f->Query1->recordCount(), 0);
        QTest::mouseClick(f->Button_ok, Qt::LeftButton);
    });
    w->showModal();
    VERIFY_MODAL(modal);
    QCOMPARE(w->Label_P->text(), QStringLiteral("OK"));
    QCOMPARE(w->Query1->asInteger(QStringLiteral("id")), 0);
    QCOMPARE(w->Query1->asString(QStringLiteral("Artikul")), QString());
}

void TestNomen::addAndEditThroughTheItemCursor()
{
    TForm_nomen* w = Form_nomen;
    activate(w);
    w->n_updateClick();
    db::Table& t = store::nomenTable();

    // Insert: a new record appended to the item cursor, the editor stores it.
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [&](TForm_nonenEdit*) {
        QCOMPARE(t.state(), db::Table::State::Insert);
        t.setString(QStringLiteral("Artikul"), QStringLiteral("NEW-8"));
        t.setString(QStringLiteral("Name"), QStringLiteral("Новинка"));
        t.post();
    });
    const QSet<qint64> stored = storedIds();
    w->Query1->moveTo(3);
    QTest::keyClick(w->DBGrid1, Qt::Key_Insert);
    VERIFY_MODAL(modal);
    QCOMPARE(w->Query1->recNo(), 0); // the new item is not sought out
    const QSet<qint64> added_ = storedIds() - stored;
    QCOMPARE(added_.size(), 1);
    const qint64 added = *added_.begin();
    QVERIFY(idSet(w->Query1).contains(added));
    auto rowOf = [w](qint64 id) {
        for (int r = 0; r < w->Query1->recordCount(); ++r)
            if (w->Query1->valueAt(r, 0).toLongLong() == id)
                return r;
        return -1;
    };

    // F4: the editor on the current item; afterwards that item is current again.
    w->Query1->moveTo(2);
    const qint64 id = w->Query1->asInteger(QStringLiteral("id"));
    modal.on(Form_nonenEdit, [&](TForm_nonenEdit*) {
        QCOMPARE(t.asInteger(QStringLiteral("Id")), id);
        t.edit();
        t.setString(QStringLiteral("Name"), QStringLiteral("Молоток большой"));
        t.post();
    });
    QTest::keyClick(w->DBGrid1, Qt::Key_F4);
    VERIFY_MODAL(modal);
    QCOMPARE(w->Query1->asInteger(QStringLiteral("id")), id);
    QCOMPARE(w->Query1->asString(QStringLiteral("Name")), QStringLiteral("Молоток большой"));

    // A double click in the catalogue edits too, and leaves the first row current.
    w->Label_P->setText(QStringLiteral("edit"));
    modal.on(Form_nonenEdit, [&](TForm_nonenEdit*) {
        QCOMPARE(t.asInteger(QStringLiteral("Id")), added);
    });
    const int row = rowOf(added);
    QVERIFY(row > 0);
    QTest::mouseDClick(w->DBGrid1->viewport(), Qt::LeftButton, {}, rowCentre(w->DBGrid1, row));
    VERIFY_MODAL(modal);
    QCOMPARE(w->Query1->recNo(), 0);

    // Deleting the new item again keeps the other tests' data as it was.
    test::DialogScript dialogs;
    dialogs.answer(ui::dlg::Ok);
    QVERIFY(w->Query1->moveTo(rowOf(added)));
    w->N_delClick();
    VERIFY_DIALOGS(dialogs);
    QVERIFY(!storedIds().contains(added));
}

void TestNomen::deleteRefusedForItemsWithDocuments()
{
    TForm_nomen* w = Form_nomen;
    activate(w);
    struct Case { qint64 id; QStringList messages; };
    const Case cases[] = {
        {1, {kIssuesRefusal, kReceiptsRefusal}}, // receipts and issues: both, issues first
        {6, {kIssuesRefusal}},                    // reports only count as issues
        {2, {kReceiptsRefusal}},
    };
    for (const Case& c : cases) {
        w->Edit1->setText(QString::number(c.id));
        fire(w->Timer1);
        QCOMPARE(ids(w->Query1), QList<qint64>{c.id});
        const int before = w->list()->refreshCount();
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok, QStringLiteral("Удалить номенклатуру? \nid=") + QString::number(c.id));
        // Shift+Del in a filter box is the menu's delete, not the box's own "cut".
        w->Edit1->setFocus();
        QTest::keyClick(w->Edit1, Qt::Key_Delete, Qt::ShiftModifier);
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(dialogs.requests().first().icon, ui::dlg::Icon::Question);
        QCOMPARE(dialogs.messages(), c.messages);
        QCOMPARE(w->Edit1->text(), QString::number(c.id));
        QVERIFY(storedIds().contains(c.id));
        QCOMPARE(w->list()->refreshCount(), before); // not refreshed
        QVERIFY(!w->Query2->isActive());
    }
}

void TestNomen::deleteWithAndWithoutQuestion()
{
    TForm_nomen* w = Form_nomen;
    activate(w);
    w->Edit1->setText(QStringLiteral("5"));
    fire(w->Timer1);
    {
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Cancel);
        QTest::keyClick(w->DBGrid1, Qt::Key_Delete, Qt::ShiftModifier);
        VERIFY_DIALOGS(dialogs);
        QVERIFY(storedIds().contains(5));
        dialogs.answer(ui::dlg::Ok);
        const int before = w->list()->refreshCount();
        QTest::keyClick(w->DBGrid1, Qt::Key_Delete, Qt::ShiftModifier);
        VERIFY_DIALOGS(dialogs);
        QVERIFY(dialogs.messages().isEmpty());
        QVERIFY(!storedIds().contains(5));
        QCOMPARE(w->list()->refreshCount(), before + 1);
        QCOMPARE(w->Query1->recordCount(), 0);
    }
    // Unchecked: deleted at once, no question.
    item("N_ask_del")->trigger();
    QVERIFY(!w->N_ask_del->isChecked());
    w->Edit1->setText(QStringLiteral("7"));
    fire(w->Timer1);
    test::DialogScript dialogs;
    QTest::keyClick(w->DBGrid1, Qt::Key_Delete, Qt::ShiftModifier);
    QVERIFY(dialogs.requests().isEmpty());
    QVERIFY(!storedIds().contains(7));
    item("N_ask_del")->trigger();
    QVERIFY(w->N_ask_del->isChecked());
}

void TestNomen::failedRefreshShowsStatementAndWritesSqlErr()
{
    TForm_nomen* w = Form_nomen;
    w->n_updateClick();
    const QString counter = w->Label_recodcount->text();
    // A pattern longer than the engine takes.
    w->Edit4->setText(test::longCyrillic(30000));
    test::DialogScript dialogs;
    fire(w->Timer1);
    const QStringList statement = w->Query1->sql();
    QCOMPARE(statement.at(1), QStringLiteral(" where 1=1  and Upper(name) like '%") + test::longCyrillic(30000)
                                  + QStringLiteral("%'"));
    QCOMPARE(dialogs.messages(), QStringList{statement.join(u'\n')});
    bool crlf = false;
    QCOMPARE(data_->readCp1251(QStringLiteral("SQL.err"), &crlf), statement);
    QVERIFY(crlf);
    QCOMPARE(w->DBGrid1->model()->rowCount(), 0);
    QCOMPARE(w->Label_recodcount->text(), counter);

    // The list stays usable.
    w->Edit4->clear();
    fire(w->Timer1);
    QVERIFY(w->Query1->isActive());
    QVERIFY(w->Query1->recordCount() > 0);
    QCOMPARE(w->DBGrid1->model()->rowCount(), w->Query1->recordCount());
    VERIFY_DIALOGS(dialogs);

    // "SQL.err" made read-only keeps the statement it holds; the user is told.
    const QString err = data_->path(QStringLiteral("SQL.err"));
    QFile before(err);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray kept = before.readAll();
    before.close();
    QVERIFY(QFile::setPermissions(err, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    dialogs.clear();
    w->Edit4->setText(test::longCyrillic(30001));
    fire(w->Timer1);
    QCOMPARE(dialogs.messages(),
             (QStringList{w->Query1->sqlText(),
                          QStringLiteral("Не удалось записать файл \"SQL.err\": файл защищён от записи")}));
    QFile after(err);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), kept);
    QVERIFY(QFile::setPermissions(err, QFile::ReadOwner | QFile::WriteOwner));
    w->Edit4->clear();
    fire(w->Timer1);
}

void TestNomen::timeToOrderMenu()
{
    TForm_nomen* w = Form_nomen;
    activate(w);
    w->n_updateClick();
    const int before = w->list()->refreshCount();
    QCOMPARE(w->N_pora->title(), QStringLiteral("пора заказывать"));

    // Opening the menu does nothing.
    test::DialogScript dialogs;
    w->MainMenu1->setActiveAction(w->N_pora->menuAction());
    QTRY_VERIFY(w->N_pora->isVisible());
    w->N_pora->hide();
    QVERIFY(!w->N_pokazat->isChecked());
    QCOMPARE(w->N_pora->title(), QStringLiteral("пора заказывать"));
    QCOMPARE(w->list()->refreshCount(), before);
    QVERIFY(dialogs.requests().isEmpty());

    // Each choice of "показать" toggles once.
    w->N_pokazat->trigger();
    QVERIFY(w->N_pokazat->isChecked());
    QCOMPARE(w->N_pora->title(), QStringLiteral("показать всё"));
    QCOMPARE(dialogs.messages(),
             QStringList{"Эта операция установит выборку номенклатуры,  \n которую пора заказывать\n (Остаток < Мин.Ост) \n"
                         " Чтобы вернуться в НОРМАЛЬНЫЙ режим,\n нажмите ПОКАЗАТЬ ВСЁ\n"});
    QCOMPARE(w->list()->refreshCount(), before + 1);
    QCOMPARE(w->Query1->sql().at(1), QStringLiteral(" where 1=1  and coalesce(ostatok, 0) < min_ost "));
    QCOMPARE(idSet(w->Query1), (QSet<qint64>{2, 3, 4}));

    // Filters add to it; "показать ВСЁ" keeps it.
    w->Edit5->setText(QStringLiteral("RU"));
    fire(w->Timer1);
    QCOMPARE(w->Query1->sql().at(1), QStringLiteral(" where 1=1  and Upper(Strana) like '%RU%' and coalesce(ostatok, 0) < min_ost "));
    QCOMPARE(ids(w->Query1), QList<qint64>{4});
    QTest::keyClick(w->Edit5, Qt::Key_F12);
    QCOMPARE(w->Edit5->text(), QString());
    QCOMPARE(idSet(w->Query1), (QSet<qint64>{2, 3, 4}));

    dialogs.clear();
    w->N_pokazat->trigger();
    QVERIFY(!w->N_pokazat->isChecked());
    QCOMPARE(w->N_pora->title(), QStringLiteral("Пора заказывать"));
    QVERIFY(dialogs.requests().isEmpty());
    QCOMPARE(w->Query1->sql().at(1), QStringLiteral(" where 1=1 "));
}

void TestNomen::keyChains()
{
    TForm_nomen* w = Form_nomen;
    activate(w);
    const QList<QLineEdit*> chain = {w->Edit1, w->Edit2, w->Edit3, w->Edit4, w->Edit5, w->Edit6, w->Edit7};
    for (int i = 0; i + 1 < chain.size(); ++i) {
        chain.at(i)->setFocus();
        QTest::keyClick(chain.at(i), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), chain.at(i + 1));
    }
    for (QLineEdit* e : {w->Edit7, w->Edit11, w->Edit8}) {
        e->setFocus();
        QTest::keyClick(e, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), e); // not in the chain, or its end
    }
    for (QLineEdit* e : {w->Edit1, w->Edit4, w->Edit6, w->Edit8, w->Edit9}) {
        e->setFocus();
        QTest::keyClick(e, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->DBGrid1));
    }
    for (QLineEdit* e : {w->Edit7, w->Edit11}) {
        e->setFocus();
        QTest::keyClick(e, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), e);
    }
}

void TestNomen::rangeMarksByTheirKeys()
{
    TForm_nomen* w = Form_nomen;
    activate(w);
    w->Query1->moveTo(1);
    const QString id = w->Query1->asString(QStringLiteral("id"));
    w->DBGrid1->setFocus();
    QTest::keyClick(w->DBGrid1, Qt::Key_F10);
    QCOMPARE(w->Edit1->text(), QStringLiteral(">=") + id);
    QTest::keyClick(w->DBGrid1, Qt::Key_F11);
    QCOMPARE(w->Edit11->text(), QStringLiteral("<=") + id);
    QVERIFY(w->Timer1->isActive()); // the boxes' changes start the delayed refresh
    fire(w->Timer1);
    QCOMPARE(ids(w->Query1), QList<qint64>{id.toLongLong()});
}

void TestNomen::menus()
{
    TForm_nomen* w = Form_nomen;
    auto captions = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions()) {
            if (a->isSeparator())
                out << QStringLiteral("-");
            else if (a->isVisible())
                out << a->text() + (a->shortcut().isEmpty() ? QString() : u'\t' + a->shortcut().toString());
        }
        return out.join(u'|');
    };
    QStringList bar;
    for (QAction* a : w->MainMenu1->actions())
        bar << a->text() + u':' + captions(a->menu());
    QCOMPARE(bar, (QStringList{
                      "номенклатура:добавить\tIns|выбрать|редактировать\tF4|показать ВСЁ\tF12|удалить\tShift+Del"
                      "|спрашивать перед удалением|-|-|ГРУППОВЫЕ ОПЕРАЦИИ|Выбрать группу|закрыть",
                      "таблица:обновить данные\tF5|запомнить ширину колонок\tF2",
                      "печать:в Excel\tCtrl+P|-|загрузка из Excell...",
                      "задержка:0,2 сек|0,5 сек|1 сек|2 сек|5 сек|2 сек|5 сек",
                      w->N_pora->title() + ":показать"})); // its caption: timeToOrderMenu
    QCOMPARE(captions(w->findChild<QMenu*>(QStringLiteral("N_group"))),
             QStringLiteral("расставить категории...|расставить мин остатки...|пересчитать остатки ..."));
    QCOMPARE(captions(w->findChild<QMenu*>(QStringLiteral("N_choose"))),
             QStringLiteral("установить начало отбора\tF10|установить конец отбора\tF11|дальше\tF8"));

    // The delays; the second pair does nothing.
    const struct { const char* name; int ms; } delays[] = {
        {"N02", 200}, {"N05", 500}, {"N1s", 1000}, {"N2s", 2000}, {"N5s", 5000}};
    for (const auto& d : delays) {
        item(d.name)->trigger();
        QCOMPARE(w->Timer1->interval(), d.ms);
        QVERIFY(!w->Timer1->isActive());
    }
    item("N2s_b")->trigger();
    item("N5s_b")->trigger();
    QCOMPARE(w->Timer1->interval(), 5000);
    item("N02")->trigger();

    // The hidden showSQL still shows the statement.
    QVERIFY(!w->showSQL1->isVisible());
    w->n_updateClick();
    test::DialogScript dialogs;
    w->showSQL1->trigger();
    QCOMPARE(dialogs.messages(), QStringList{w->Query1->sql().join(u'\n')});
    // Names for screen readers.
    QCOMPARE(w->Edit3->accessibleName(), QStringLiteral("фильтр по артикулу"));
    QCOMPARE(w->Edit6->accessibleName(), QStringLiteral("фильтр Мин. ост."));
    QCOMPARE(w->Edit6->toolTip(), QStringLiteral("фильтр "));
    QCOMPARE(w->DBMemo1->toolTip(), QStringLiteral("сод. примечения"));
}

QTEST_MAIN(TestNomen)
#include "test_nomen.moc"
