// The document commands of the issue and report list and their stock effects.
#include "issues_fixture.h"

#include "issues/issue_commands.h"
#include "issues/rashodniki5.h"
#include "lists/listwindow.h"
#include "platform/ui/dbgrid.h"
#include "support/keys.h"
#include "support/modal_script.h"

#include <QAction>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>

using namespace issuesfix;

namespace {

db::Table& T()
{
    return *Form_rashod_edit->Table1;
}
db::Query* list()
{
    return Form_rashodniki->Query1;
}

const QString kAnotherIssue =
    QStringLiteral("Добавить ешё один расходник? \n( с тем же офисом, №заказа, датой, типом?)");
const QString kAnotherReport =
    QStringLiteral("Добавить ешё один ОТЧЁТ? \n( с тем же: офисом, №заказа, датой, типом?)");

// Types a quantity into the box the editor shows and an office, then saves.
auto fillAndSave(const QString& quantity, const QString& office = QStringLiteral("ОФИС1"))
{
    return [quantity, office](TForm_rashod_edit* w) {
        activate(w);
        QLineEdit* box = w->Edit_kol->isVisible() ? w->Edit_kol : w->DBEdit5;
        box->setFocus(Qt::MouseFocusReason);
        box->selectAll();
        test::typeText(box, quantity);
        w->DBComboBox2->setFocus(Qt::MouseFocusReason);
        if (!office.isEmpty()) {
            w->DBComboBox2->lineEdit()->selectAll();
            test::typeText(w->DBComboBox2, office);
        }
        w->Button_zapisat->click();
    };
}

// The stored quantity of a document.
QVariant kolvo(qint64 id)
{
    T().open();
    return T().locate(id) ? T().value("Kolvo") : QVariant(QStringLiteral("missing"));
}

int listRefreshes()
{
    return Form_rashodniki->list()->refreshCount();
}

// The list's current document id.
qint64 currentListId()
{
    return list()->value("id").toLongLong();
}

int rowOf(qint64 id)
{
    for (int r = 0; r < list()->recordCount(); ++r)
        if (list()->valueAt(r, list()->fieldIndex("id")).toLongLong() == id)
            return r;
    return -1;
}

} // namespace

class TestIssueCommands : public QObject {
    Q_OBJECT
    support::DataDir dir_;

private slots:
    void initTestCase()
    {
        QVERIFY(start(dir_));
    }
    void cleanupTestCase() { stop(); }
    void init()
    {
        reset();
        Form_rashodniki->N_ask_del->setChecked(true);
        Form_rashodniki->N_updateClick();
    }

    void addIssueLowersStock();
    void addReportMovesNothing();
    void zeroIssueStillMovesTheBalance();
    void repeatQuestionCarriesDocument();
    void repeatedReports();
    void cancelledFirstDocument();
    void documentKindAtEveryShowing();
    void storedThroughCloseQuestion();
    void editIssue_data();
    void editIssue();
    void editReport();
    void deleteDocuments();
    void itemDeletedMeanwhile();
    void documentDeletedMeanwhile();
    void balanceFailureStoresNothing();
};

void TestIssueCommands::addIssueLowersStock()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    Form_rashod_edit->DateTimePicker1->setDate(QDate(2001, 1, 1));
    dialogs.answer(ui::dlg::Cancel, kAnotherIssue);
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        QCOMPARE(w->DateTimePicker1->date(), QDate::currentDate()); // set by the command
        QVERIFY(w->Button_select_nomen->isEnabled());
        fillAndSave("5")(w);
    });
    Form_rashodniki->N_add_rashod->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().first().icon, ui::dlg::Icon::Question);
    QCOMPARE(dialogs.requests().first().buttons, int(ui::dlg::Ok | ui::dlg::Cancel));
    QCOMPARE(stock(1).toDouble(), 5.0);
    QCOMPARE(list()->recordCount(), 1);
    T().last();
    QCOMPARE(T().asFloat("Kolvo"), 5.0);
    QCOMPARE(T().asString("Otchet"), QString("РАСХОД"));
    QCOMPARE(T().asDate("DayR"), QDate::currentDate());
}

// An issue of 0 passes its 0: item 4's empty balance becomes 0; an issue of 0 whose
// item went meanwhile says "Error Add_Col!!".
void TestIssueCommands::zeroIssueStillMovesTheBalance()
{
    QVERIFY(stock(4).isNull());
    test::DialogScript dialogs;
    test::ModalScript modal;
    dialogs.answer(ui::dlg::Cancel, kAnotherIssue);
    modal.on(Form_nomen, pickRow(3));
    modal.on(Form_rashod_edit, fillAndSave("0"));
    Form_rashodniki->N_add_rashod->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{"Ирмада! Этой номенклатуры НЕТ в наличии!"});
    QCOMPARE(stock(4), QVariant(0.0));

    dialogs.clear();
    dialogs.answer(ui::dlg::Cancel, kAnotherIssue);
    modal.on(Form_nomen, pickRow(2));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        exec("DELETE FROM nomen WHERE Id=3");
        store::nomenTable().close();
        fillAndSave("0")(w);
    });
    Form_rashodniki->N_add_rashod->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY2(dialogs.messages().contains(QStringLiteral("Error Add_Col!!")),
             qPrintable(dialogs.messages().join('|')));
}

void TestIssueCommands::addReportMovesNothing()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    Form_rashod_edit->DateTimePicker1->setDate(QDate(2001, 1, 1));
    dialogs.answer(ui::dlg::Cancel, kAnotherReport);
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        QCOMPARE(w->DateTimePicker1->date(), QDate(2001, 1, 1)); // a report leaves the picker be
        fillAndSave("5")(w);
    });
    Form_rashodniki->N_add_otchet->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(stock(1).toDouble(), 10.0);
    T().last();
    QCOMPARE(T().asFloat("Kolvo"), -5.0);
    QCOMPARE(T().asString("Otchet"), QString("ОТЧЕТ"));
    QCOMPARE(T().asDate("DayR"), QDate::currentDate());
    QCOMPARE(list()->recordCount(), 1);
    QCOMPARE(list()->value("kolvo").toDouble(), -5.0); // the list shows the stored sign
}

void TestIssueCommands::repeatQuestionCarriesDocument()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    dialogs.answer(ui::dlg::Ok, kAnotherIssue);
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        activate(w);
        w->DBEdit6->setFocus(Qt::MouseFocusReason); // sets the type "на заказ"
        test::typeText(w->DBEdit6, "12");
        w->DateTimePicker1->setDate(QDate(2003, 9, 2));
        w->DBMemo1->setFocus(Qt::MouseFocusReason);
        test::typeText(w->DBMemo1, "первый");
        fillAndSave("1", "ОФИС2")(w);
    });
    modal.on(Form_nomen, pickRow(1)); // the follow-up has no item: the picker opens at once
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        QCOMPARE(w->Table1->state(), db::Table::State::Insert);
        QCOMPARE(w->Table1->asString("Office"), QString("ОФИС2"));
        QCOMPARE(w->Table1->asString("ZakazN"), QString("12"));
        QCOMPARE(w->Table1->asDate("DayR"), QDate(2003, 9, 2));
        QCOMPARE(w->Table1->asString("Typ"), QString("на заказ"));
        QCOMPARE(w->Table1->asString("Otchet"), QString("РАСХОД"));
        QCOMPARE(w->Table1->asInteger("Nomen_id"), qint64(2));
        QVERIFY(w->Table1->isNull("Kolvo"));
        QVERIFY(w->Table1->isNull("Notes"));
        QCOMPARE(w->DBEdit5->text(), QString());
        QCOMPARE(w->DateTimePicker1->date(), QDate(2003, 9, 2)); // not set again
        w->Button_cancel->click();
    });
    const int before = listRefreshes();
    Form_rashodniki->N_add_rashod->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // The second item warned of no stock, then the cancelled follow-up moved nothing.
    QCOMPARE(dialogs.messages(), QStringList{"Ирмада! Этой номенклатуры НЕТ в наличии!"});
    QCOMPARE(stock(1).toDouble(), 9.0);
    QCOMPARE(stock(2).toDouble(), 0.0);
    QCOMPARE(list()->recordCount(), 1);
    QCOMPARE(listRefreshes(), before + 2); // before the question and at the end
}

void TestIssueCommands::repeatedReports()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    dialogs.answer(ui::dlg::Ok, kAnotherReport).answer(ui::dlg::Cancel, kAnotherReport);
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, fillAndSave("2", "ОФИС2"));
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        QVERIFY(w->Edit_kol->isVisible()); // the kind carried over
        QCOMPARE(w->Table1->asString("Office"), QString("ОФИС2"));
        fillAndSave("3", "")(w);
    });
    Form_rashodniki->N_add_otchet->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(stock(1).toDouble(), 10.0);
    QCOMPARE(list()->recordCount(), 2);
    T().last();
    QCOMPARE(T().asFloat("Kolvo"), -3.0);
    QCOMPARE(T().asString("Office"), QString("ОФИС2"));
}

void TestIssueCommands::cancelledFirstDocument()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    const int before = listRefreshes();
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) { w->Button_cancel->click(); });
    Form_rashodniki->N_add_rashod->trigger();
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) { w->Button_cancel->click(); });
    Form_rashodniki->N_add_otchet->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs); // no repeat question
    QCOMPARE(listRefreshes(), before);
    QCOMPARE(T().recordCount(), 0);
    QCOMPARE(stock(1).toDouble(), 10.0);
}

// The big kind text shows the record under the cursor at every showing, whatever
// the editor showed the time before, and follows the record when the editor sets it.
void TestIssueCommands::documentKindAtEveryShowing()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    QStringList shown;
    auto kindThen = [&shown](std::function<void(TForm_rashod_edit*)> then) {
        return [&shown, then](TForm_rashod_edit* w) {
            shown << w->DBText1->text();
            then(w);
        };
    };
    auto cancel = [](TForm_rashod_edit* w) { w->Button_cancel->click(); };

    // A new issue first, then a new report that is cancelled.
    dialogs.answer(ui::dlg::Cancel, kAnotherIssue);
    modal.on(Form_nomen, [&shown](TForm_nomen* w) {
        shown << Form_rashod_edit->DBText1->text(); // already while the picker is open
        pickRow(0)(w);
    });
    modal.on(Form_rashod_edit, kindThen(fillAndSave("2")));
    Form_rashodniki->N_add_rashod->trigger();
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, kindThen(cancel));
    Form_rashodniki->N_add_otchet->trigger();

    // F4 on the issue, on a stored report, and on a document of no kind, which the
    // editor makes an issue while it shows.
    const qint64 issue = list()->value("id").toLongLong();
    const qint64 report = addDocument(2, "ОТЧЕТ", -3.0);
    const qint64 none = addDocument(2, QString(), 1.0);
    Form_rashodniki->N_updateClick();
    for (qint64 id : {issue, report, none}) {
        QVERIFY(list()->moveTo(rowOf(id)));
        modal.on(Form_rashod_edit, kindThen(cancel));
        Form_rashodniki->N_edit->trigger();
    }
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(shown, (QStringList{"РАСХОД", "РАСХОД", "ОТЧЕТ", "РАСХОД", "ОТЧЕТ", "РАСХОД"}));
}

// Stored through the close question, an issue moves the stock as "записать" would,
// but no repeat question follows.
void TestIssueCommands::storedThroughCloseQuestion()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    dialogs.answer(ui::dlg::Yes, "запись изменена!\nсохранить  ?");
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        activate(w);
        test::typeText(w->DBEdit5, "3");
        w->close();
    });
    Form_rashodniki->N_add_rashod->trigger();
    QCOMPARE(stock(1).toDouble(), 7.0);
    QCOMPARE(list()->recordCount(), 1); // shown at once
    QCOMPARE(dialogs.questions(), QStringList{"запись изменена!\nсохранить  ?"});

    // Editing it from 3 to 4 the same way.
    list()->first();
    dialogs.answer(ui::dlg::Yes, "запись изменена!\nсохранить  ?");
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        activate(w);
        w->DBEdit5->selectAll();
        test::typeText(w->DBEdit5, "4");
        w->close();
    });
    Form_rashodniki->N_edit->trigger();
    QCOMPARE(stock(1).toDouble(), 6.0);

    // A report stored that way still moves nothing.
    dialogs.answer(ui::dlg::Yes, "запись изменена!\nсохранить  ?");
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        activate(w);
        w->Edit_kol->setText("2");
        w->DBComboBox2->setFocus(Qt::MouseFocusReason);
        w->close();
    });
    Form_rashodniki->N_add_otchet->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(stock(1).toDouble(), 6.0);
    QCOMPARE(list()->recordCount(), 2);
}

void TestIssueCommands::editIssue_data()
{
    QTest::addColumn<QString>("otchet");
    QTest::addColumn<double>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("stockAfter");
    QTest::newRow("4 to 6") << "РАСХОД" << 4.0 << "6" << 8.0;
    QTest::newRow("6 to 4") << "РАСХОД" << 6.0 << "4" << 12.0;
    QTest::newRow("unchanged") << "РАСХОД" << 4.0 << "4" << 10.0;
    QTest::newRow("empty kind 4 to 6") << "" << 4.0 << "6" << 8.0;
    QTest::newRow("other kind") << "ПРОЧЕЕ" << 4.0 << "6" << 10.0;
}

void TestIssueCommands::editIssue()
{
    QFETCH(QString, otchet);
    QFETCH(double, before);
    QFETCH(QString, typed);
    QFETCH(double, stockAfter);
    addDocument(2, "РАСХОД", 1.0);
    const qint64 id = addDocument(1, otchet.isEmpty() ? QString() : otchet, before);
    addDocument(2, "РАСХОД", 1.0);
    Form_rashodniki->N_updateClick();
    QVERIFY(list()->moveTo(rowOf(id)));
    QVERIFY(rowOf(id) > 0);

    test::DialogScript dialogs;
    test::ModalScript modal;
    bool selectEnabled = true;
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        selectEnabled = w->Button_select_nomen->isEnabled();
        QCOMPARE(w->DBEdit5->text(), QString::number(before));
        w->DBEdit5->selectAll();
        fillAndSave(typed, "")(w);
    });
    Form_rashodniki->N_edit->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(!selectEnabled); // the item of a stored document is locked
    QVERIFY(Form_rashod_edit->Button_select_nomen->isEnabled());
    QCOMPARE(stock(1).toDouble(), stockAfter);
    QCOMPARE(kolvo(id).toDouble(), typed.toDouble());
    QCOMPARE(currentListId(), id); // the edited row is current again
}

void TestIssueCommands::editReport()
{
    addDocument(2, "РАСХОД", 1.0);
    const qint64 id = addDocument(1, "ОТЧЕТ", -2.0);
    Form_rashodniki->N_updateClick();
    QVERIFY(list()->moveTo(rowOf(id)));
    QCOMPARE(list()->recNo(), 1);

    test::DialogScript dialogs;
    test::ModalScript modal;
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        QCOMPARE(w->Edit_kol->text(), QString("2"));
        fillAndSave("5", "")(w);
    });
    emit Form_rashodniki->DBGrid1->rowDoubleClicked(); // a double click edits too
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(kolvo(id).toDouble(), -5.0);
    QCOMPARE(stock(1).toDouble(), 10.0);
    QCOMPARE(list()->recNo(), 0); // the first row, as the refresh left it
}

void TestIssueCommands::deleteDocuments()
{
    test::DialogScript dialogs;
    // An empty list: nothing, not even the question.
    Form_rashodniki->N4->trigger();
    QCOMPARE(dialogs.requests().size(), 0);

    const qint64 issue = addDocument(1, "РАСХОД", 3.0);
    const qint64 report = addDocument(1, "ОТЧЕТ", -4.0);
    const qint64 blank = addDocument(1, QString(), 2.0);
    Form_rashodniki->N_updateClick();
    const QString question = QStringLiteral("Удалить Расходник? \nid=");

    // Cancel keeps it.
    QVERIFY(list()->moveTo(rowOf(issue)));
    dialogs.answer(ui::dlg::Cancel, question + QString::number(issue));
    Form_rashodniki->N4->trigger();
    QCOMPARE(kolvo(issue).toDouble(), 3.0);
    QCOMPARE(stock(1).toDouble(), 10.0);

    // An issue of 3 returns 3 to the store.
    QVERIFY(list()->moveTo(rowOf(issue)));
    dialogs.answer(ui::dlg::Ok, question + QString::number(issue));
    Form_rashodniki->N4->trigger();
    QCOMPARE(stock(1).toDouble(), 13.0);
    QCOMPARE(kolvo(issue).toString(), QString("missing"));

    // A report returns nothing; the same question is asked.
    QVERIFY(list()->moveTo(rowOf(report)));
    dialogs.answer(ui::dlg::Ok, question + QString::number(report));
    Form_rashodniki->N4->trigger();
    QCOMPARE(stock(1).toDouble(), 13.0);
    QCOMPARE(kolvo(report).toString(), QString("missing"));

    // Without the check mark: no question; an empty kind counts as an issue.
    QVERIFY(list()->moveTo(rowOf(blank)));
    Form_rashodniki->N_ask_del->trigger();
    QVERIFY(!Form_rashodniki->N_ask_del->isChecked());
    Form_rashodniki->N4->trigger();
    QCOMPARE(stock(1).toDouble(), 15.0);
    QCOMPARE(list()->recordCount(), 0);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.questions().size(), 3);
}

// The item of a document disappears while the document is open: the document
// change stands, "Error Add_Col!!" tells that no balance moved.
void TestIssueCommands::itemDeletedMeanwhile()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    dialogs.answer(ui::dlg::Cancel, kAnotherIssue);
    modal.on(Form_nomen, pickRow(3));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        exec("DELETE FROM nomen WHERE Id=4");
        store::nomenTable().close();
        fillAndSave("2")(w);
    });
    Form_rashodniki->N_add_rashod->trigger();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(),
             (QStringList{"Ирмада! Этой номенклатуры НЕТ в наличии!", "Error Add_Col!!"}));
    QCOMPARE(T().recordCount(), 1);
    T().last();
    QCOMPARE(T().asInteger("Nomen_id"), qint64(4));
    QCOMPARE(list()->recordCount(), 0); // its item is gone, so no list shows it

    // Editing an issue whose item goes meanwhile.
    dialogs.clear();
    const qint64 id = addDocument(3, "РАСХОД", 1.0);
    Form_rashodniki->N_updateClick();
    QVERIFY(list()->moveTo(rowOf(id)));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        exec("DELETE FROM nomen WHERE Id=3");
        store::nomenTable().close();
        fillAndSave("5", "")(w);
    });
    emit Form_rashodniki->DBGrid1->rowDoubleClicked(); // a double click edits too
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{"Error Add_Col!!"});
    QCOMPARE(kolvo(id).toDouble(), 5.0);
    QCOMPARE(stock(1).toDouble(), 10.0);
    QCOMPARE(stock(2).toDouble(), 0.0);
}

// Another user deleted the listed document (the document table is shared).
void TestIssueCommands::documentDeletedMeanwhile()
{
    const qint64 id = addDocument(1, "РАСХОД", 3.0);
    Form_rashodniki->N_updateClick();
    exec(QStringLiteral("DELETE FROM rashod WHERE Id=%1").arg(id));
    test::DialogScript dialogs;
    test::ModalScript modal;

    const int before = listRefreshes();
    Form_rashodniki->N_edit->trigger();
    QCOMPARE(dialogs.messages(), QStringList{"Error Locate!"});
    QCOMPARE(listRefreshes(), before); // not refreshed

    dialogs.answer(ui::dlg::Ok, QStringLiteral("Удалить Расходник? \nid=") + QString::number(id));
    Form_rashodniki->N4->trigger();
    VERIFY_MODAL(modal); // no editor was shown
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages().last(), QString("error Locate!!!"));
    QCOMPARE(stock(1).toDouble(), 10.0);
    QCOMPARE(listRefreshes(), before + 1);
    QCOMPARE(list()->recordCount(), 0);
}

QTEST_MAIN(TestIssueCommands)
#include "test_issue_commands.moc"

// A balance that cannot be written takes the document with it, on adding and on
// deleting: the error is shown and the tables stay as they were.
void TestIssueCommands::balanceFailureStoresNothing()
{
    const qint64 kept = addDocument(1, QStringLiteral("РАСХОД"), 2);
    const QVariant before = stock(1);
    exec(QStringLiteral("CREATE TRIGGER nomen_db.boom BEFORE UPDATE ON nomen "
                        "BEGIN SELECT RAISE(ABORT, 'boom'); END"));
    struct Drop {
        ~Drop() { exec(QStringLiteral("DROP TRIGGER IF EXISTS nomen_db.boom")); }
    } drop;

    test::DialogScript dialogs;
    test::ModalScript modal;
    bool stayedOpen = false;
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        fillAndSave("5")(w);
        stayedOpen = w->isVisible();
        w->Button_cancel->click();
    });
    Form_rashodniki->N_add_rashod->trigger();
    VERIFY_MODAL(modal);
    QVERIFY(stayedOpen);
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY2(dialogs.messages().first().contains("boom"), qPrintable(dialogs.messages().first()));

    Form_rashodniki->N_updateClick();
    QCOMPARE(list()->recordCount(), 1);
    dialogs.clear();
    Form_rashodniki->N_ask_del->setChecked(false);
    issues::DeleteDocument(Form_rashodniki, false);
    QCOMPARE(dialogs.messages().size(), 1);
    QCOMPARE(kolvo(kept), QVariant(2.0)); // the document stays
    QCOMPARE(stock(1), before);
}
