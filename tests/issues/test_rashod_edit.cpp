// The issue and report editor on its own: the list's part (append or locate, then
// the modal show) is done here by hand on the editor's cursor.
#include "issues_fixture.h"

#include "catalogue/spisok_edit.h"
#include "platform/ui/listfile.h"
#include "support/accessible.h"
#include "support/keys.h"
#include "support/modal_script.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

using namespace issuesfix;

namespace {

// Gives the editor's own cursor, which the tests and the form share: the row or pending record
// left on it is what the next showModal() presents. It goes through the global form pointer on
// each call, so it is usable only while that form exists.
db::Table& T()
{
    return *Form_rashod_edit->Table1;
}

// A new document as the add commands leave it before the show.
void appendDocument(const QString& otchet, bool withDate = true)
{
    // The table may be open already here, as when a test appends its second document, so open()
    // has to be harmless on an open table.
    T().open();
    // The record stays pending in the insert state. Nothing is stored until the editor saves it,
    // and cancelling makes it vanish.
    T().append();
    if (withDate)
        T().setDate("DayR", QDate(2003, 8, 1));
    // The kind has to be in the record before the show, because the editor chooses by it which
    // quantity box to display and which prompt the item picker gets.
    T().setString("Otchet", otchet);
}

// The record stored last, read afresh from the table.
db::Table& lastStored()
{
    // Moves the shared cursor to the end, so a caller that was standing on another row has to
    // locate it again. It finds the right document only while the one just saved is the last in
    // the table's order.
    T().last();
    return T();
}

} // namespace

// The tests share one pattern: put the cursor on a new or stored document, register scripts for
// the windows expected to open, then call showModal(), which returns once a script has closed the
// editor. The stored record is checked after that. A QVERIFY or QCOMPARE that fails inside a
// script returns from that lambda only, so the clicks after it do not run.
class TestRashodEdit : public QObject {
    Q_OBJECT
    support::DataDir dir_;

private slots:
    void initTestCase()
    {
        // Qt Test skips all the test functions when a check fails in initTestCase(), so none of
        // them runs against forms that did not start.
        QVERIFY(start(dir_));
    }
    void cleanupTestCase() { stop(); }
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // documents stored by an earlier one. The exact record counts checked below depend on that.
    void init() { reset(); }

    void reportQuantityIsStoredNegated_data();
    void reportQuantityIsStoredNegated();
    void reportQuantityShownTurnedBack_data();
    void reportQuantityShownTurnedBack();
    void untouchedReportQuantity();
    void issueQuantityAsTyped();
    void pickerPromptAndHelpText_data();
    void pickerPromptAndHelpText();
    void stockWarning_data();
    void stockWarning();
    void pickerCancelAndCloseBox();
    void saveChecksInOrder();
    void orderNumberSetsType();
    void emptyKindShownAsIssue();
    void closeQuestion();
    void enterChains();
    void datePickerNotLoadedFromRecord();
    void quantityNotANumber();
    void lookupShowsItemOfStoredDocument();
    void listFileButtons();
    void stockBesideIssueQuantity_data();
    void stockBesideIssueQuantity();
    void noStockBesideReportQuantity();
};

// The stored value is the typed one with its sign turned: "3" gives -3, and "-2" gives 2 because a
// minus is accepted and turned as well. The comma is the decimal separator, so "2,5" gives -2.5.
void TestRashodEdit::reportQuantityIsStoredNegated_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("stored");
    QTest::newRow("3") << "3" << -3.0;
    QTest::newRow("-2") << "-2" << 2.0;
    QTest::newRow("2,5") << "2,5" << -2.5;
    QTest::newRow("0") << "0" << 0.0;
}

void TestRashodEdit::reportQuantityIsStoredNegated()
{
    QFETCH(QString, typed);
    QFETCH(double, stored);
    test::DialogScript dialogs;
    test::ModalScript modal;
    appendDocument("ОТЧЕТ");
    // The picker's script must be registered before showModal(), since the call does not come back
    // to the test until the editor is closed.
    modal.on(Form_nomen, pickRow(0)); // opened at once: the new record has no item
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        QVERIFY(w->Edit_kol->isVisible());
        QVERIFY(!w->DBEdit5->isVisible());
        QVERIFY(w->Edit_kol->hasFocus());
        // setText() changes only the box. The record keeps its old quantity until the focus
        // leaves, which is why the next step moves it.
        w->Edit_kol->setText(typed);
        w->DBComboBox2->setFocus(Qt::MouseFocusReason); // leaving the box takes the number
        QCOMPARE(w->Table1->asFloat("Kolvo"), stored);
        test::typeText(w->DBComboBox2, "ОФИС1");
        w->Button_zapisat->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(Form_rashod_edit->Label_modal->text(), QString("OK"));
    QCOMPARE(lastStored().value("Kolvo").toDouble(), stored);
    // Turning the sign of 0.0 plainly gives -0.0, which QCOMPARE accepts as equal to 0.0, so the
    // sign bit needs a check of its own.
    if (stored == 0)
        QVERIFY(!std::signbit(lastStored().value("Kolvo").toDouble())); // 0, never -0
    QCOMPARE(lastStored().asString("Otchet"), QString("ОТЧЕТ"));
}

// The display turns the sign the other way from storing: -3 shows as "3", and 2.5 shows as "-2,5".
// An empty quantity also shows as "0", although the record still holds no number.
void TestRashodEdit::reportQuantityShownTurnedBack_data()
{
    QTest::addColumn<QVariant>("kolvo");
    QTest::addColumn<QString>("shown");
    QTest::newRow("-3") << QVariant(-3.0) << "3";
    QTest::newRow("2.5") << QVariant(2.5) << "-2,5";
    QTest::newRow("empty") << QVariant() << "0";
    QTest::newRow("0") << QVariant(0.0) << "0";
    // A format limited to six significant digits would show 1,23457e+06 here, so this row demands
    // that all ten digits come through.
    QTest::newRow("15 digits") << QVariant(-1234567.125) << "1234567,125";
    // In doubles 0.1 + 0.2 is 0.30000000000000004. Rounding to 15 significant digits gives "0,3",
    // while 17 digits would show the stray tail.
    QTest::newRow("binary noise") << QVariant(-(0.1 + 0.2)) << "0,3";
}

void TestRashodEdit::reportQuantityShownTurnedBack()
{
    QFETCH(QVariant, kolvo);
    QFETCH(QString, shown);
    const qint64 id = addDocument(1, "ОТЧЕТ", kolvo);
    T().open();
    // Puts in a text that no row expects, so a match below can come only from the cursor's move
    // and not from what an earlier row left in the box.
    Form_rashod_edit->Edit_kol->setText("junk");
    QVERIFY(T().locate(id)); // the cursor coming to the row fills the box
    QCOMPARE(Form_rashod_edit->Edit_kol->text(), shown);
    T().append(); // so does an append
    QCOMPARE(Form_rashod_edit->Edit_kol->text(), QString("0"));
    // Drops the pending insert, so the shared cursor does not carry a half-made record into the
    // next row.
    T().cancel();
}

// The box shows "0" for a new report while Kolvo is still empty, and the save button goes by the
// record, not by the text shown. The first click is therefore refused. Leaving the box writes the
// 0, and the second click succeeds without a digit being typed.
void TestRashodEdit::untouchedReportQuantity()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    appendDocument("ОТЧЕТ");
    // The office is filled in beforehand and appendDocument() has set the date, so the quantity is
    // the only thing that can stop the save.
    T().setString("Office", "ОФИС1");
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        QCOMPARE(w->Edit_kol->text(), QString("0"));
        w->Button_zapisat->click();
        QCOMPARE(dialogs.messages(), QStringList{"Нужно ввсести кол-во номенклатуры!!"});
        QVERIFY(w->isVisible());
        QVERIFY(w->Edit_kol->hasFocus());
        QVERIFY(w->Table1->isNull("Kolvo"));
        // The refused save put the focus back in the quantity box, so this move counts as leaving
        // it and stores the number.
        w->DBComboBox2->setFocus(Qt::TabFocusReason); // left untouched: 0
        QCOMPARE(w->Table1->value("Kolvo").toDouble(), 0.0);
        w->Button_zapisat->click();
        QVERIFY(!w->isVisible());
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(Form_rashod_edit->Label_modal->text(), QString("OK"));
    QVERIFY(!lastStored().isNull("Kolvo"));
    QCOMPARE(lastStored().asFloat("Kolvo"), 0.0);
}

void TestRashodEdit::issueQuantityAsTyped()
{
    const qint64 id = addDocument(1, "РАСХОД", 5.0);
    test::DialogScript dialogs;
    test::ModalScript modal;
    T().open();
    // The cursor has to stand on the document before the show, because the editor works on
    // whatever row its cursor is at.
    QVERIFY(T().locate(id));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        QVERIFY(w->DBEdit5->isVisible());
        QVERIFY(!w->Edit_kol->isVisible());
        QVERIFY(w->DBEdit5->hasFocus());
        QCOMPARE(w->DBEdit5->text(), QString("5"));
        // Selecting the text first makes the typing replace the loaded "5" instead of adding to
        // it.
        w->DBEdit5->selectAll();
        test::typeText(w->DBEdit5, "-7,5");
        // click() does not move the focus, so the quantity box is still being edited here. The
        // -7.5 checked at the end shows that saving also takes text from a box that was never
        // left.
        w->Button_zapisat->click();
    });
    Form_rashod_edit->showModal(); // a stored document has its item: no picker
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(Form_rashod_edit->Label_modal->text(), QString("OK"));
    QVERIFY(T().locate(id));
    QCOMPARE(T().asFloat("Kolvo"), -7.5); // no sign check for issues
}

void TestRashodEdit::pickerPromptAndHelpText_data()
{
    QTest::addColumn<QString>("otchet");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("issue") << "РАСХОД"
                           << "выберите номенклатуру\nдля РАСХОДа";
    QTest::newRow("report") << "ОТЧЕТ"
                            << "выберите номенклатуру\nдля ОТЧЕТа";
}

void TestRashodEdit::pickerPromptAndHelpText()
{
    QFETCH(QString, otchet);
    QFETCH(QString, prompt);
    // Starts the mode label from another value, so finding "select" in the picker shows that the
    // editor set it for this opening.
    Form_nomen->Label_P->setText("edit");
    // The editor replaces the picker's help text only for the time of the choice. The text is kept
    // here to check that it is put back afterwards.
    const QString before = Form_nomen->Label_help->text();
    test::DialogScript dialogs;
    test::ModalScript modal;
    appendDocument(otchet);
    // The texts are only noted inside the script and compared once both windows are closed. A
    // mismatch then cannot cut the script short before it has picked a row.
    QString seenHelp, seenMode;
    modal.on(Form_nomen, [&](TForm_nomen* w) {
        seenHelp = w->Label_help->text();
        seenMode = w->Label_P->text();
        pickRow(0)(w);
    });
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) { w->Button_cancel->click(); });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(seenHelp, prompt);
    QCOMPARE(seenMode, QString("select"));
    QCOMPARE(Form_nomen->Label_help->text(), before);
    QCOMPARE(Form_rashod_edit->Label_modal->text(), QString()); // "отменить"
    QCOMPARE(T().recordCount(), 0);                             // the new record went away
}

// The row number selects an item by its balance: 0 has 10, 1 has 0, 2 is below zero and 3 has an
// empty balance. The warning is due for anything that is not above zero, and for reports just as
// for issues.
void TestRashodEdit::stockWarning_data()
{
    QTest::addColumn<QString>("otchet");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("warned");
    QTest::newRow("issue, balance 10") << "РАСХОД" << 0 << false;
    QTest::newRow("issue, balance 0") << "РАСХОД" << 1 << true;
    QTest::newRow("issue, negative") << "РАСХОД" << 2 << true;
    QTest::newRow("issue, empty") << "РАСХОД" << 3 << true;
    QTest::newRow("report, balance 0") << "ОТЧЕТ" << 1 << true;
    QTest::newRow("report, empty") << "ОТЧЕТ" << 3 << true;
    QTest::newRow("report, balance 10") << "ОТЧЕТ" << 0 << false;
}

void TestRashodEdit::stockWarning()
{
    QFETCH(QString, otchet);
    QFETCH(int, row);
    QFETCH(bool, warned);
    // The labels expected for each picker row: article, name and country. The last item has an
    // empty country, so its label has to end up empty too.
    static const char* const texts[][3] = {{"A1", "стекло", "Россия"},
                                           {"A2", "гвозди", "Китай"},
                                           {"A3", "клей", "Италия"},
                                           {"A4", "краска", ""}};
    test::DialogScript dialogs;
    test::ModalScript modal;
    appendDocument(otchet);
    modal.on(Form_nomen, pickRow(row));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        // Item ids start at 1 in the picker's order, so row 2 has to give item 3.
        QCOMPARE(w->Table1->asInteger("Nomen_id"), qint64(row + 1));
        QCOMPARE(w->Label9->text(), QString::fromUtf8(texts[row][0]));
        QCOMPARE(w->Label10->text(), QString::fromUtf8(texts[row][1]));
        QCOMPARE(w->Label11->text(), QString::fromUtf8(texts[row][2]));
        w->Button_cancel->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(),
             warned ? QStringList{"Ирмада! Этой номенклатуры НЕТ в наличии!"} : QStringList());
}

void TestRashodEdit::pickerCancelAndCloseBox()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    // Cancelled on the second row: both messages, and that row's item is taken.
    appendDocument("РАСХОД");
    modal.on(Form_nomen, [](TForm_nomen* w) {
        // This row's balance is 0, so the stock warning comes as well as the complaint about
        // cancelling. That shows the item is taken and checked even though the choice was
        // cancelled.
        w->Query1->moveTo(1);
        w->Button2->click();
    });
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        QCOMPARE(w->Table1->asInteger("Nomen_id"), qint64(2));
        QCOMPARE(w->Label10->text(), QString("гвозди"));
        w->Button_cancel->click();
    });
    Form_rashod_edit->showModal();
    QCOMPARE(dialogs.messages(), (QStringList{"Ирмада! Этой номенклатуры НЕТ в наличии!",
                                              "@@Нужно выбрать НОМЕНКЛАТУРУ Обязательно!!!"}));
    QCOMPARE(Form_nomen->Label_P->text(), QString("отмена"));

    // Closed by its close box on the first row: no message, the item is taken.
    dialogs.clear();
    appendDocument("РАСХОД");
    modal.on(Form_nomen, [](TForm_nomen* w) {
        // This row has a balance of 10, so the stock check has nothing to report and the message
        // list must stay empty.
        w->Query1->moveTo(0);
        w->close();
    });
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        QCOMPARE(w->Table1->asInteger("Nomen_id"), qint64(1));
        QCOMPARE(w->Label9->text(), QString("A1"));
        w->Button_cancel->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList());
    // Closing by the close box leaves the mode as the editor set it, while the cancel button above
    // changed it to "отмена". The label is how the two ways out can be told apart.
    QCOMPARE(Form_nomen->Label_P->text(), QString("select"));

    // "выбор Номенклатуры..." on a stored document changes its item, in edit mode.
    const qint64 id = addDocument(1, "РАСХОД", 1.0);
    T().open();
    QVERIFY(T().locate(id));
    // Here the editor's script comes first and the picker's is registered after it, because a
    // stored document has its item and the picker opens only when the button is clicked.
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        QCOMPARE(w->Label9->text(), QString("A1"));
        w->Button_select_nomen->click();
        // Choosing another item starts an edit of the stored record, so the change is still
        // pending and the cancel below can take it back to item 1.
        QCOMPARE(w->Table1->state(), db::Table::State::Edit);
        QCOMPARE(w->Table1->asInteger("Nomen_id"), qint64(3));
        QCOMPARE(w->Label9->text(), QString("A3"));
        w->Button_cancel->click();
    });
    modal.on(Form_nomen, pickRow(2)); // opened by the button, inside the editor
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    QVERIFY(T().locate(id));
    QCOMPARE(T().asInteger("Nomen_id"), qint64(1)); // cancelled
}

// The save stops at the first thing missing, in the order quantity, office, date, with one message
// per click, and moves the focus to the field at fault. The test fills in one field at a time to
// uncover the next check.
void TestRashodEdit::saveChecksInOrder()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    appendDocument("РАСХОД", false); // no date either
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        // The focus is parked in the notes before each click, so finding it in the field at fault
        // shows that the check moved it there.
        w->DBMemo1->setFocus(Qt::MouseFocusReason);
        w->Button_zapisat->click();
        QCOMPARE(dialogs.messages(), QStringList{"Нужно ввсести кол-во номенклатуры!!"});
        QVERIFY(w->DBEdit5->hasFocus());

        test::typeText(w->DBEdit5, "4");
        w->DBMemo1->setFocus(Qt::MouseFocusReason);
        w->Button_zapisat->click();
        QCOMPARE(dialogs.messages().last(), QString("Нужно выбрать Офис!!"));
        QVERIFY(w->DBComboBox2->hasFocus());

        test::typeText(w->DBComboBox2, "ОФИС2");
        w->DBMemo1->setFocus(Qt::MouseFocusReason);
        w->Button_zapisat->click();
        QCOMPARE(dialogs.messages().last(), QString("Нужно выбрать дату!"));
        QVERIFY(w->DateTimePicker1->hasFocus());
        // Three clicks gave three messages. More would mean that a refused save had gone on to the
        // later checks.
        QCOMPARE(dialogs.messages().size(), 3);
        QCOMPARE(w->Label_modal->text(), QString());
        QCOMPARE(w->Table1->state(), db::Table::State::Insert); // still pending

        // The date reaches the record through the picker's change, and QDateEdit signals only a
        // real change, so this date must differ from the one the picker already shows.
        w->DateTimePicker1->setDate(QDate(2004, 2, 29));
        w->Button_zapisat->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(Form_rashod_edit->Label_modal->text(), QString("OK"));
    QCOMPARE(lastStored().asFloat("Kolvo"), 4.0);
    QCOMPARE(lastStored().asString("Office"), QString("ОФИС2"));
    QCOMPARE(lastStored().asDate("DayR"), QDate(2004, 2, 29));
    QVERIFY(lastStored().isNull("Typ")); // type, order number and notes may stay empty
}

void TestRashodEdit::orderNumberSetsType()
{
    const qint64 id = addDocument(1, "РАСХОД", 2.0);
    test::DialogScript dialogs;
    test::ModalScript modal;
    T().open();
    QVERIFY(T().locate(id));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        QCOMPARE(w->DBComboBox1->currentText(), QString("шт"));
        // Showing a stored document must not start an edit, otherwise closing it untouched would
        // ask about saving.
        QCOMPARE(w->Table1->state(), db::Table::State::Browse);
        QTest::keyClick(w->DBEdit5, Qt::Key_Up); // Up from the quantity enters the order number
        QVERIFY(w->DBEdit6->hasFocus());
        QCOMPARE(w->Table1->state(), db::Table::State::Edit);
        QCOMPARE(w->Table1->asString("Typ"), QString("на заказ"));
        QCOMPARE(w->DBComboBox1->currentText(), QString("на заказ"));

        // The user may change the type afterwards; entering again sets it again.
        w->DBComboBox1->setFocus(Qt::MouseFocusReason);
        w->DBComboBox1->lineEdit()->selectAll();
        test::typeText(w->DBComboBox1, "шт");
        // Leaving the type box is what writes the typed "шт" into the record. Without this move
        // the check below would still see the old type.
        w->DBEdit5->setFocus(Qt::MouseFocusReason);
        QCOMPARE(w->Table1->asString("Typ"), QString("шт"));
        w->DBEdit6->setFocus(Qt::MouseFocusReason);
        QCOMPARE(w->Table1->asString("Typ"), QString("на заказ"));
        w->Button_zapisat->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(T().locate(id));
    QCOMPARE(T().asString("Typ"), QString("на заказ"));
}

// Opening a document without a kind writes "РАСХОД" into its record. That alone makes it a changed
// record, so the close box asks about saving although the user has typed nothing.
void TestRashodEdit::emptyKindShownAsIssue()
{
    const qint64 id = addDocument(1, QString(), 3.0);
    test::DialogScript dialogs;
    test::ModalScript modal;
    T().open();
    QVERIFY(T().locate(id));
    // The answer has to be queued before the show, since the question comes up while the editor is
    // closing inside showModal().
    dialogs.answer(ui::dlg::Yes, "запись изменена!\nсохранить  ?");
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        QVERIFY(w->DBEdit5->isVisible());
        QVERIFY(!w->Edit_kol->isVisible());
        QCOMPARE(w->Table1->asString("Otchet"), QString("РАСХОД"));
        QCOMPARE(w->DBText1->text(), QString("РАСХОД"));
        w->close(); // the close box
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().first().icon, ui::dlg::Icon::Warning);
    QCOMPARE(dialogs.requests().first().buttons, int(ui::dlg::Yes | ui::dlg::No));
    // Label_modal says "OK" only after the save button. A record stored through the closing
    // question leaves it empty, so a caller needs storedOnClose() to learn that the table has
    // changed.
    QCOMPARE(Form_rashod_edit->Label_modal->text(), QString());
    QVERIFY(Form_rashod_edit->storedOnClose());
    QVERIFY(T().locate(id));
    QCOMPARE(T().asString("Otchet"), QString("РАСХОД"));
}

void TestRashodEdit::closeQuestion()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    // Yes stores a new document without any of the checks of "записать".
    appendDocument("РАСХОД", false);
    dialogs.answer(ui::dlg::Yes, "запись изменена!\nсохранить  ?");
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) { w->close(); });
    Form_rashod_edit->showModal();
    VERIFY_DIALOGS(dialogs);
    // The document was stored with no quantity, office or date, none of which the save button
    // would have let through.
    QCOMPARE(T().recordCount(), 1);
    QVERIFY(lastStored().isNull("Kolvo"));
    QVERIFY(lastStored().isNull("DayR"));
    QCOMPARE(Form_rashod_edit->Label_modal->text(), QString());
    QVERIFY(Form_rashod_edit->storedOnClose());

    // No discards it.
    appendDocument("ОТЧЕТ");
    dialogs.answer(ui::dlg::No, "запись изменена!\nсохранить  ?");
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) { w->close(); });
    Form_rashod_edit->showModal();
    VERIFY_DIALOGS(dialogs);
    // Still the one document from the first part: answering No removed the new record instead of
    // leaving an empty one behind.
    QCOMPARE(T().recordCount(), 1);
    QVERIFY(!Form_rashod_edit->storedOnClose());

    // A stored document closed untouched asks nothing; after "записать" and
    // "отменить" nothing is pending either, so no question comes.
    const qint64 id = addDocument(1, "РАСХОД", 1.0);
    // The table is still open from the appended documents above, so locating the row is enough
    // here.
    QVERIFY(T().locate(id));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) { w->close(); });
    Form_rashod_edit->showModal();
    QVERIFY(T().locate(id));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        // Makes a real change, so the absence of a question shows that the cancel button discards
        // it before the window closes.
        w->DBMemo1->setPlainText("заметка");
        w->Button_cancel->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // Four shows gave exactly two questions, both from the new documents closed by the close box.
    QCOMPARE(dialogs.questions(),
             (QStringList{"запись изменена!\nсохранить  ?", "запись изменена!\nсохранить  ?"}));
    QVERIFY(T().locate(id));
    QVERIFY(T().isNull("Notes"));
}

void TestRashodEdit::enterChains()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    // An issue: order number, date, type, quantity, office, save button, saved.
    appendDocument("РАСХОД");
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        w->DBEdit6->setFocus(Qt::MouseFocusReason);
        test::typeText(w->DBEdit6, "77");
        // Each entry is the widget that must have the focus after the next Enter, starting from
        // the order number box.
        QWidget* const walk[] = {w->DateTimePicker1, w->DBComboBox1, w->DBEdit5, w->DBComboBox2,
                                 w->Button_zapisat};
        for (QWidget* next : walk) {
            // When the office is the next stop, the focus is still in the quantity box, so this
            // types the 6 just before the Enter that leaves it.
            if (next == w->DBComboBox2)
                test::typeText(w->DBEdit5, "6");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // The walk ended on the save button, but keyClick() sends the key to the widget it is
        // given, so this tests Down from the quantity box without focusing it first.
        QTest::keyClick(w->DBEdit5, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), w->DBMemo1);
        w->DBComboBox2->setFocus(Qt::MouseFocusReason);
        // The walk passed the office without filling it in. It needs a value now, or the save at
        // the end would be refused.
        test::typeText(w->DBComboBox2, "ОФИС1");
        QTest::keyClick(w->DBComboBox2, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), w->Button_zapisat);
        QVERIFY(w->isVisible());                            // Enter in a box saves nothing
        QTest::keyClick(w->Button_zapisat, Qt::Key_Return); // on the button it presses it
        QVERIFY(!w->isVisible());
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(Form_rashod_edit->Label_modal->text(), QString("OK"));
    QCOMPARE(lastStored().asString("ZakazN"), QString("77"));
    QCOMPARE(lastStored().asFloat("Kolvo"), 6.0);

    // A report: type to its quantity box, which goes on to the office or down to
    // the notes.
    appendDocument("ОТЧЕТ");
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        w->DBComboBox1->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(w->DBComboBox1, Qt::Key_Return);
        // The same key in the same type box led to DBEdit5 for an issue. For a report it has to
        // lead to the box that is visible then.
        QCOMPARE(QApplication::focusWidget(), w->Edit_kol);
        QTest::keyClick(w->Edit_kol, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), w->DBComboBox2);
        w->Edit_kol->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(w->Edit_kol, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), w->DBMemo1);
        w->Button_cancel->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
}

void TestRashodEdit::datePickerNotLoadedFromRecord()
{
    const qint64 id = addDocument(1, "РАСХОД", 1.0, "ОФИС1", "2003-08-01");
    test::DialogScript dialogs;
    test::ModalScript modal;
    // A date unlike the record's 1 August 2003, so the check inside the script can tell what the
    // picker kept from what the record holds.
    Form_rashod_edit->DateTimePicker1->setDate(QDate(2010, 5, 5));
    T().open();
    QVERIFY(T().locate(id));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        QCOMPARE(w->DateTimePicker1->date(), QDate(2010, 5, 5)); // what it last showed
        QCOMPARE(w->Table1->state(), db::Table::State::Browse);
        w->Button_zapisat->click();
    });
    Form_rashod_edit->showModal();
    QVERIFY(T().locate(id));
    // Saving does not copy the picker's 2010 date into the document. Only a change made in the
    // picker does that.
    QCOMPARE(T().asDate("DayR"), QDate(2003, 8, 1));

    // A change in the picker writes the date into the record.
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        w->DateTimePicker1->setDate(QDate(2003, 9, 2));
        QCOMPARE(w->Table1->state(), db::Table::State::Edit);
        w->Button_zapisat->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(T().locate(id));
    QCOMPARE(T().asDate("DayR"), QDate(2003, 9, 2));
    QCOMPARE(Form_rashod_edit->DateTimePicker1->date(), QDate(2003, 9, 2)); // kept for next time
}

// Neither quantity box may let bad text be lost or replaced by the old number. Each complains when
// left and again on saving, and the window stays open until a number is given. The report box
// parses its text itself, while the issue box relies on the field refusing it.
void TestRashodEdit::quantityNotANumber()
{
    const qint64 report = addDocument(1, "ОТЧЕТ", -4.0);
    const qint64 issue = addDocument(1, "РАСХОД", 4.0);
    test::DialogScript dialogs;
    test::ModalScript modal;
    T().open();

    // The report box: the text and the complaint, the focus back, Kolvo kept; the
    // save button does not store the old quantity over what was typed.
    QVERIFY(T().locate(report));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        w->Edit_kol->setText("5,5x");
        w->DBComboBox2->setFocus(Qt::MouseFocusReason);
        QCOMPARE(dialogs.messages(), QStringList{"5,5x- не правильное число! "});
        QVERIFY(w->Edit_kol->hasFocus());
        QCOMPARE(w->Table1->asFloat("Kolvo"), -4.0);
        // The focus is back in the box with the bad text, so the save has to check it again. That
        // gives the second message and keeps -4 from being stored as if it had been accepted.
        w->Button_zapisat->click();
        QVERIFY(w->isVisible());
        QCOMPARE(dialogs.messages().size(), 2);
        w->Edit_kol->setText("");
        w->DBComboBox2->setFocus(Qt::MouseFocusReason); // empty text: no number either
        QCOMPARE(dialogs.messages().last(), QString("- не правильное число! "));
        w->Edit_kol->setText("1.5"); // the point is not this locale's separator
        w->DBComboBox2->setFocus(Qt::MouseFocusReason);
        QCOMPARE(dialogs.messages().last(), QString("1.5- не правильное число! "));
        w->Edit_kol->setText("1,5");
        w->DBComboBox2->setFocus(Qt::MouseFocusReason);
        w->Button_zapisat->click();
        QVERIFY(!w->isVisible());
    });
    Form_rashod_edit->showModal();
    // The four are "5,5x" on leaving the box, the same text on saving, the empty text, and "1.5".
    // The final "1,5" adds none and is stored as -1.5.
    QCOMPARE(dialogs.messages().size(), 4);
    QVERIFY(T().locate(report));
    QCOMPARE(T().asFloat("Kolvo"), -1.5);

    // The issue box: the field refuses the text, the record stays pending and the
    // window usable.
    dialogs.clear();
    QVERIFY(T().locate(issue));
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        w->DBEdit5->selectAll();
        test::typeText(w->DBEdit5, "abc");
        w->DBComboBox2->setFocus(Qt::MouseFocusReason);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(dialogs.messages().first().contains("abc"));
        w->Button_zapisat->click();
        QVERIFY(w->isVisible());
        QCOMPARE(dialogs.messages().size(), 2);
        QCOMPARE(w->Label_modal->text(), QString());
        QCOMPARE(w->DBEdit5->text(), QString("abc")); // what was typed stays to be corrected
        w->DBEdit5->setFocus(Qt::MouseFocusReason);
        w->DBEdit5->selectAll();
        test::typeText(w->DBEdit5, "8");
        w->Button_zapisat->click();
        QVERIFY(!w->isVisible());
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(T().locate(issue));
    QCOMPARE(T().asFloat("Kolvo"), 8.0);
}

void TestRashodEdit::lookupShowsItemOfStoredDocument()
{
    // Two documents with different lookups: item 3 exists, while no item has the id 99. The second
    // show must clear the labels instead of leaving those of the first.
    const qint64 id = addDocument(3, "РАСХОД", 1.0);
    const qint64 orphan = addDocument(99, "РАСХОД", 1.0); // its item is gone
    test::DialogScript dialogs;
    test::ModalScript modal;
    T().open();
    QVERIFY(T().locate(id));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        QCOMPARE(w->Label9->text(), QString("A3"));
        QCOMPARE(w->Label10->text(), QString("клей"));
        QCOMPARE(w->Label11->text(), QString("Италия"));
        // Screen readers read what the labels and the kind text show.
        for (QLabel* l : {w->Label9, w->Label10, w->Label11, static_cast<QLabel*>(w->DBText1)})
            QCOMPARE(test::accessibleName(l), l->text());
        QCOMPARE(test::accessibleName(w->DBText1), QString("РАСХОД"));
        QCOMPARE(w->Query1->sql(), (QStringList{" select * from nomen  ", " where id=3"}));
        // The lookup query is closed once its values are in the labels, so the labels have to hold
        // copies of the text.
        QVERIFY(!w->Query1->isActive());
    });
    Form_rashod_edit->showModal();
    QVERIFY(T().locate(orphan));
    modal.on(Form_rashod_edit, [](TForm_rashod_edit* w) {
        QCOMPARE(w->Label9->text(), QString());
        QCOMPARE(w->Label10->text(), QString());
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
}

// "•••" beside the office edits "offices.txt", beside the type "typ.txt"; saving
// reloads that box's suggestions and keeps what is typed in it.
void TestRashodEdit::listFileButtons()
{
    const qint64 id = addDocument(1, "РАСХОД", 1.0, "ОФИС1", "2003-08-01", "шт");
    test::DialogScript dialogs;
    test::ModalScript modal;
    T().open();
    QVERIFY(T().locate(id));
    QStringList offered;
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        w->Button3->click();
        w->Button4->click();
    });
    // Two scripts wait for the same window and are used in the order registered. The first belongs
    // to Button3 and the offices, the second to Button4 and the types.
    modal.on(Form_spisok_edit, [&](TForm_spisok_edit* e) {
        offered = e->lines();
        e->setLines({"СКЛАД", "ОФИС3"});
        e->Button1->click(); // "записать"
    });
    modal.on(Form_spisok_edit, [](TForm_spisok_edit* e) {
        e->setLines({"срочный"});
        e->Button1->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(offered, (QStringList{"ОФИС1", "ОФИС2"}));
    QStringList lines;
    QVERIFY(ui::readListFile("offices.txt", &lines));
    QCOMPARE(lines, (QStringList{"СКЛАД", "ОФИС3"}));
    QVERIFY(ui::readListFile("typ.txt", &lines));
    QCOMPARE(lines, QStringList{"срочный"});
    auto items = [](QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    };
    QCOMPARE(items(Form_rashod_edit->DBComboBox2), (QStringList{"СКЛАД", "ОФИС3"}));
    QCOMPARE(items(Form_rashod_edit->DBComboBox1), QStringList{"срочный"});
    // The new list no longer contains "ОФИС1", so reloading the suggestions must not touch the
    // text that belongs to the document.
    QCOMPARE(Form_rashod_edit->DBComboBox2->currentText(), QString("ОФИС1"));
    QCOMPARE(Form_rashod_edit->DBComboBox1->currentText(), QString("шт"));
}

// The text is red when the balance, plus what this document has already taken, minus the typed
// quantity falls below zero. A stored issue of 4 on a balance of 10 can go up to 14, since 10 + 4
// - 14 is 0, while 14,5 leaves -0.5 and turns it red. Text that is not a number does not turn it
// red.
void TestRashodEdit::stockBesideIssueQuantity_data()
{
    QTest::addColumn<int>("item");      // 1: 10, 2: 0, 3: -2, 4: empty
    QTest::addColumn<double>("stored"); // the stored issue's quantity; 0: a new issue
    QTest::addColumn<QString>("typed"); // empty: nothing typed
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("red");
    QTest::newRow("new, part of the stock") << 1 << 0.0 << "4" << "на складе: 10" << false;
    QTest::newRow("new, all of it") << 1 << 0.0 << "10" << "на складе: 10" << false;
    QTest::newRow("new, more than all") << 1 << 0.0 << "10,5" << "на складе: 10" << true;
    QTest::newRow("none in stock, nothing typed") << 2 << 0.0 << "" << "на складе: 0" << false;
    QTest::newRow("none in stock, one") << 2 << 0.0 << "1" << "на складе: 0" << true;
    QTest::newRow("already below zero") << 3 << 0.0 << "" << "на складе: -2" << true;
    QTest::newRow("empty balance counts as 0") << 4 << 0.0 << "0" << "на складе: 0" << false;
    QTest::newRow("not a number") << 1 << 0.0 << "abc" << "на складе: 10" << false;
    // A stored issue of 4 has already taken 4 off the 10 shown.
    QTest::newRow("stored, up to all") << 1 << 4.0 << "14" << "на складе: 10" << false;
    QTest::newRow("stored, beyond") << 1 << 4.0 << "14,5" << "на складе: 10" << true;
}

// The balance beside an issue's quantity follows the typing and turns red only when
// the issue would take it below zero.
void TestRashodEdit::stockBesideIssueQuantity()
{
    QFETCH(int, item);
    QFETCH(double, stored);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, red);
    test::DialogScript dialogs;
    test::ModalScript modal;
    // A stored quantity of 0 marks the rows that need a new document. Only those open the picker,
    // so only they register a script for it.
    if (stored != 0) {
        const qint64 id = addDocument(item, "РАСХОД", stored);
        T().open();
        QVERIFY(T().locate(id));
    } else {
        appendDocument("РАСХОД");
        // The data rows name items by id, which starts at 1, while the picker's rows start at 0.
        modal.on(Form_nomen, pickRow(item - 1));
    }
    QString text, read;
    // Both start as false, so a script that never ran cannot pass the visibility check below.
    bool wasRed = false, visible = false;
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        activate(w);
        w->DBEdit5->setFocus(Qt::MouseFocusReason);
        w->DBEdit5->selectAll();
        if (!typed.isEmpty())
            test::typeText(w->DBEdit5, typed);
        visible = w->Label_ostatok->isVisible();
        text = w->Label_ostatok->text();
        read = test::accessibleName(w->Label_ostatok);
        wasRed = w->Label_ostatok->palette().color(QPalette::WindowText) == QColor(Qt::red);
        // Everything is read before this click, and cancelling keeps the typed quantity from being
        // stored or asked about.
        w->Button_cancel->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs); // a warning at most, never a question
    QVERIFY(visible);
    QCOMPARE(text, shown);
    QCOMPARE(read, shown);
    QCOMPARE(wasRed, red);
}

// A report leaves the store's balance alone: nothing is shown beside its quantity.
void TestRashodEdit::noStockBesideReportQuantity()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    appendDocument("ОТЧЕТ");
    modal.on(Form_nomen, pickRow(0));
    // Starts as true, the opposite of what is expected, so the test fails if the editor's script
    // never ran.
    bool visible = true;
    modal.on(Form_rashod_edit, [&](TForm_rashod_edit* w) {
        visible = w->Label_ostatok->isVisible();
        w->Button_cancel->click();
    });
    Form_rashod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(!visible);
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots. The moc
// include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestRashodEdit)
#include "test_rashod_edit.moc"
