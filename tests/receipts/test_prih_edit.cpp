// The receipt editor driven as the receipt list drives it: the cursor prepared, the
// window shown modally, the result mark and the table read afterwards.
#include "receipts_fixture.h"

#include "app/startup.h"
#include "catalogue/spisok_edit.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/locale.h"
#include "receipts/prih_edit.h"
#include "support/accessible.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/modal_script.h"
#include "support/codepages.h"

#include <QDateEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using test::DialogScript;
using test::ModalScript;

namespace {

// The tests compare these texts whole, so a changed space, line break or exclamation mark fails
// them.
const QString kNoQty = QStringLiteral("Нужно указать Количество Номенклатуры!!!");
const QString kNoItem = QStringLiteral("Нужно выбрать НОМЕНКЛАТУРУ!!!");
const QString kMustChoose = QStringLiteral("Нужно выбрать НОМЕНКЛАТУРУ Обязательно!!!");
const QString kNot = QStringLiteral("НЕ ВЫБРАНА!!");
// An item lookup with no number after "id=". Tests that leave the receipt without an item expect
// it as a second message, right after kMustChoose.
const QString kEmptyLookup = QStringLiteral(" select * from nomen  \n where id=");
const QString kCloseQuestion = QStringLiteral("запись изменена!\nсохранить  ?");

// Article, name and country, in that order: item 2 of the fixture reads B2, краска, Китай.
QStringList itemLabels(TF_prihod_edit* e)
{
    return {e->Label7->text(), e->Label8->text(), e->Label9->text()};
}

// What a screen reader reads of the three item labels.
QStringList itemLabelsRead(TF_prihod_edit* e)
{
    return {test::accessibleName(e->Label7), test::accessibleName(e->Label8),
            test::accessibleName(e->Label9)};
}

// The drop-down list from top to bottom, without the text in the box itself; a test that needs
// both adds currentText() on its own.
QStringList suggestions(QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// A new receipt in the editor's cursor, as "добавить" prepares it.
void appendNew()
{
    // This is the cursor the editor itself works on, so no record has to be passed to the window.
    // The new row is left unposted, with item and quantity empty: receiptCount() stays 0 until the
    // editor stores it.
    db::Table& t = store::prihodTable();
    t.open();
    t.append();
    t.setDate(QStringLiteral("DayPR"), QDate(2003, 8, 15));
}

} // namespace

// A test prepares the cursor, queues its window steps, and calls showModal(), which returns once a
// step has closed the editor. Steps are queued in the order the windows get their turn, so the
// picker stands before the editor when a new receipt opens it by itself. A failed check inside a
// step leaves the lambda alone, and the checks after showModal() still run.
class TestPrihEdit : public QObject {
    Q_OBJECT
    rcpt::DataDir data_;
    // The editor's own cursor, so a step can look at its state and fields while the window is
    // still open.
    db::Table& t() { return store::prihodTable(); }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void newReceiptOpensPickerAndShowsItem();
    void declinedPickerThenChoiceThroughButton_data();
    void declinedPickerThenChoiceThroughButton();
    void okOnEmptyPickerIsNoChoice();
    void saveChecks_data();
    void saveChecks();
    void closeBoxWithSomethingMissingStaysOpen_data();
    void closeBoxWithSomethingMissingStaysOpen();
    void closeBoxQuestion_data();
    void closeBoxQuestion();
    void closeBoxOnUnchangedReceiptAsksNothing();
    void resultMarkClearedAtEveryShow();
    void showLoadsSuppliersAndDate();
    void supplierListEditor();
    void itemDeletedBeforeSaving();
};

void TestPrihEdit::initTestCase()
{
    // Set before CreateForms(), since widgets take the default locale when they are built, and the
    // tests type quantities with a decimal comma.
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    QVERIFY2(data_.reset().isEmpty(), "reset");
    // In place before the windows are created, so that a dialog raised while they are being built
    // is caught as well.
    DialogScript dialogs;
    CreateForms();
    VERIFY_DIALOGS(dialogs);
}

// Qt Test runs this before each test function and again before each data row, so a row never sees
// receipts or a supplier file left by the one before.
void TestPrihEdit::init()
{
    const QString err = data_.reset();
    QVERIFY2(err.isEmpty(), qPrintable(err));
}

void TestPrihEdit::cleanupTestCase()
{
    // The windows go first because they hold queries of their own, such as the picker's Query1;
    // the database is closed when they are gone.
    DestroyForms();
    db::Database::instance().closeAll();
}

void TestPrihEdit::newReceiptOpensPickerAndShowsItem()
{
    appendNew();
    // Kept to check afterwards that the picker's own help text is back once the receipt's prompt
    // is no longer needed.
    const QString help = Form_nomen->Label_help->text();
    DialogScript dialogs;
    ModalScript modal;
    QStringList seen;
    // A new receipt has no item, so the picker comes up before the editor's step gets its turn.
    modal.on(Form_nomen, [&](TForm_nomen* w) {
        seen << w->Label_P->text() << w->Label_help->text();
        // pick() returns a function; the second pair of brackets runs it on this window at once.
        rcpt::pick("B2")(w);
    });
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        QCOMPARE(itemLabels(e), (QStringList{"B2", "краска", "Китай"}));
        QCOMPARE(itemLabelsRead(e), itemLabels(e));
        // The item's Id as the fixture stored it, not the quantity, which is still to be typed.
        QCOMPARE(e->DBEdit2->text(), QStringLiteral("2"));
        test::typeText(e->DBEdit4, "2,5");
        e->Button1->click();
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList());
    QCOMPARE(seen, (QStringList{"select", "выберите номенклатуру\nдля ПРИХОДА"}));
    QCOMPARE(Form_nomen->Label_help->text(), help);
    QCOMPARE(F_prihod_edit->Label_modal->text(), QStringLiteral("OK"));
    QVERIFY(F_prihod_edit->recordStored());
    // After the save the cursor stands on the stored row, so its fields are read without a
    // locate().
    QCOMPARE(t().state(), db::Table::State::Browse);
    QCOMPARE(t().asInteger("Nomen_id"), 2);
    QCOMPARE(t().asFloat("Kolvo"), 2.5);
    QCOMPARE(t().asDate("DayPR"), QDate(2003, 8, 15));
    QCOMPARE(rcpt::receiptCount(), 1);
}

void TestPrihEdit::declinedPickerThenChoiceThroughButton_data()
{
    QTest::addColumn<bool>("byCloseBox");
    QTest::newRow("отмена") << false;
    QTest::newRow("close box") << true; // Label_P stays "select": no choice either
}

void TestPrihEdit::declinedPickerThenChoiceThroughButton()
{
    QFETCH(bool, byCloseBox);
    appendNew();
    DialogScript dialogs;
    ModalScript modal;
    QString modeAfter;
    if (byCloseBox)
        modal.on(Form_nomen, [](TForm_nomen* w) { w->close(); });
    else
        modal.on(Form_nomen, rcpt::declinePicker());
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        // Read here because the picker is opened again further down and would overwrite the mark.
        modeAfter = Form_nomen->Label_P->text();
        QCOMPARE(dialogs.messages(), (QStringList{kMustChoose, kEmptyLookup}));
        QCOMPARE(itemLabels(e), (QStringList{kNot, kNot, kNot}));
        QVERIFY(t().isNull("Nomen_id"));
        // Without this the two messages of the declined picker would be counted with the one from
        // the save below.
        dialogs.clear();
        test::typeText(e->DBEdit4, "3");
        e->Button1->click();
        QCOMPARE(dialogs.messages(), QStringList{kNoItem});
        QVERIFY(e->isVisible());
        QCOMPARE(t().state(), db::Table::State::Insert);
        // The click returns only when the picker has closed, so the labels can be compared on the
        // next line.
        e->Button_select_nomen->click(); // the next modal step: the picker again
        QCOMPARE(itemLabels(e), (QStringList{"A1", "стекло", "Россия"}));
        QCOMPARE(itemLabelsRead(e), itemLabels(e)); // the new item is read, not the old
        e->Button1->click();
    });
    // Queued after the editor's step although it runs inside it: the picker's second turn comes
    // after the editor's first.
    modal.on(Form_nomen, rcpt::pick("A1"));
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(modeAfter, byCloseBox ? QStringLiteral("select") : QStringLiteral("отмена"));
    QCOMPARE(F_prihod_edit->Label_modal->text(), QStringLiteral("OK"));
    QCOMPARE(t().asInteger("Nomen_id"), 1);
    // The 3 typed before the refused save has outlived both the refusal and the second picker.
    QCOMPARE(t().asFloat("Kolvo"), 3.0);
}

void TestPrihEdit::okOnEmptyPickerIsNoChoice()
{
    // The rows are deleted straight in the file, so the program's cursors are closed first and
    // read the emptied table when they open again.
    db::Database::instance().closeAll();
    QCOMPARE(support::execOnFile(data_.path("nomen.DB"), {"DELETE FROM nomen"}), QString());
    appendNew();
    DialogScript dialogs;
    ModalScript modal;
    modal.on(Form_nomen, [](TForm_nomen* w) { w->Button_ok->click(); });
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        // The picker's mark says OK although there was no row to take, so the mark alone does not
        // prove a choice; the editor ends up as after a declined picker.
        QCOMPARE(Form_nomen->Label_P->text(), QStringLiteral("OK"));
        QCOMPARE(itemLabels(e), (QStringList{kNot, kNot, kNot}));
        QVERIFY(t().isNull("Nomen_id"));
        e->Button2->click();
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    QCOMPARE(dialogs.messages(), (QStringList{kMustChoose, kEmptyLookup}));
    QCOMPARE(rcpt::receiptCount(), 0);
}

void TestPrihEdit::saveChecks_data()
{
    QTest::addColumn<bool>("chooseItem");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("stored"); // the quantity stored; empty: nothing stored

    // The quantity is checked first and its failure ends the save, so the missing item is not
    // mentioned. The close box, tested further down, reports both.
    QTest::newRow("both missing: quantity only") << false << "" << QStringList{kNoQty} << "";
    QTest::newRow("no item") << false << "5" << QStringList{kNoItem} << "";
    QTest::newRow("no quantity") << true << "" << QStringList{kNoQty} << "";
    // Only an empty field counts as a missing quantity: "" is refused while "0" is stored.
    QTest::newRow("zero accepted") << true << "0" << QStringList() << "0";
    QTest::newRow("negative accepted") << true << "-1" << QStringList() << "-1";
    QTest::newRow("decimal comma") << true << "2,25" << QStringList() << "2.25";
    QTest::newRow("not a number") << true << "пять"
                                  << QStringList{"'пять' не является числом (поле Kolvo)"} << "";
}

void TestPrihEdit::saveChecks()
{
    QFETCH(bool, chooseItem);
    QFETCH(QString, typed);
    QFETCH(QStringList, messages);
    QFETCH(QString, stored);
    appendNew();
    DialogScript dialogs;
    ModalScript modal;
    if (chooseItem)
        modal.on(Form_nomen, rcpt::pick("A1"));
    else
        modal.on(Form_nomen, rcpt::declinePicker());
    bool openAfterSave = false;
    // Inactive is not what a refused save leaves, so a step that never ran cannot pass for a
    // refusal.
    db::Table::State stateAfterSave = db::Table::State::Inactive;
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        // Drops what the declined picker reported, leaving the messages of the save alone.
        dialogs.clear();
        test::typeText(e->DBEdit4, typed);
        e->Button1->click();
        openAfterSave = e->isVisible();
        stateAfterSave = t().state();
        QCOMPARE(dialogs.messages(), messages);
        // A refused save keeps the window open, and showModal() would not return unless the step
        // closed it.
        if (openAfterSave) {
            QCOMPARE(e->Label_modal->text(), QString());
            QCOMPARE(e->DBEdit4->text(), typed); // what was typed is still there
            e->Button2->click();
        }
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // An empty "stored" doubles as the sign that the save must be refused and the window stay
    // open.
    QCOMPARE(openAfterSave, stored.isEmpty());
    if (stored.isEmpty()) {
        QCOMPARE(stateAfterSave, db::Table::State::Insert);
        QCOMPARE(F_prihod_edit->Label_modal->text(), QString());
        QCOMPARE(rcpt::receiptCount(), 0);
    } else {
        QCOMPARE(F_prihod_edit->Label_modal->text(), QStringLiteral("OK"));
        QCOMPARE(rcpt::receiptCount(), 1);
        // QString::number writes a point whatever the locale, so "2,25" as typed is compared as
        // "2.25".
        QCOMPARE(QString::number(t().asFloat("Kolvo")), stored);
    }
}

void TestPrihEdit::closeBoxWithSomethingMissingStaysOpen_data()
{
    QTest::addColumn<bool>("chooseItem");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("warnings");
    // Both warnings come, the quantity first, where the save button stops at the first.
    QTest::newRow("nothing") << false << "" << QStringList{kNoQty, kNoItem};
    QTest::newRow("no item") << false << "4" << QStringList{kNoItem};
    QTest::newRow("no quantity") << true << "" << QStringList{kNoQty};
    QTest::newRow("not a number") << true << "x"
                                  << QStringList{"'x' не является числом (поле Kolvo)"};
}

void TestPrihEdit::closeBoxWithSomethingMissingStaysOpen()
{
    QFETCH(bool, chooseItem);
    QFETCH(QString, typed);
    QFETCH(QStringList, warnings);
    appendNew();
    DialogScript dialogs;
    ModalScript modal;
    if (chooseItem)
        modal.on(Form_nomen, rcpt::pick("A1"));
    else
        modal.on(Form_nomen, rcpt::declinePicker());
    bool openAfterClose = false;
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        dialogs.clear();
        test::typeText(e->DBEdit4, typed);
        e->close();
        // close() was called, but a refused close leaves the window visible.
        openAfterClose = e->isVisible();
        QCOMPARE(dialogs.messages(), warnings);
        QCOMPARE(dialogs.questions(), QStringList()); // nothing to store: no question
        e->Button2->click();
        QVERIFY(!e->isVisible());
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(openAfterClose);
    QCOMPARE(F_prihod_edit->Label_modal->text(), QString());
    QVERIFY(!F_prihod_edit->recordStored());
    QCOMPARE(rcpt::receiptCount(), 0);
    // Cancelling drops the pending row and takes the cursor out of Insert, ready for the next use.
    QCOMPARE(t().state(), db::Table::State::Browse);
}

void TestPrihEdit::closeBoxQuestion_data()
{
    QTest::addColumn<bool>("newReceipt");
    QTest::addColumn<int>("answer");
    // The quantity expected in the table afterwards; 0 means that there must be no receipt at all.
    QTest::addColumn<double>("kolvoAfter");
    QTest::newRow("new, yes stores") << true << int(ui::dlg::Yes) << 7.0;
    QTest::newRow("new, no discards") << true << int(ui::dlg::No) << 0.0;
    QTest::newRow("stored, yes stores") << false << int(ui::dlg::Yes) << 7.0;
    QTest::newRow("stored, no keeps the old") << false << int(ui::dlg::No) << 5.0;
}

void TestPrihEdit::closeBoxQuestion()
{
    QFETCH(bool, newReceipt);
    QFETCH(int, answer);
    QFETCH(double, kolvoAfter);
    qint64 id = 0;
    if (newReceipt) {
        appendNew();
    } else {
        id = rcpt::addReceipt(1, 5);
        QVERIFY(t().locate(id));
    }
    DialogScript dialogs;
    // Prepared before the window is shown, since the question comes up inside close(), in the
    // middle of the step.
    dialogs.answer(answer, kCloseQuestion);
    ModalScript modal;
    // A stored receipt already has its item, so the picker does not open and gets no step.
    if (newReceipt)
        modal.on(Form_nomen, rcpt::pick("A1"));
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        // Emptied first so that a stored 5 with a 7 typed to it does not become another number.
        e->DBEdit4->clear();
        e->DBEdit4->setFocus();
        test::typeText(e->DBEdit4, "7");
        e->close();
        QVERIFY(!e->isVisible());
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList());
    QCOMPARE(dialogs.last().icon, ui::dlg::Icon::Warning);
    QCOMPARE(dialogs.last().buttons, int(ui::dlg::Yes | ui::dlg::No));
    QCOMPARE(F_prihod_edit->Label_modal->text(), QString()); // never "OK" by this way
    // The mark and recordStored() differ here: after "yes" the mark is empty though the record is
    // stored, so a caller that must know about the storing cannot go by the mark.
    QCOMPARE(F_prihod_edit->recordStored(), answer == ui::dlg::Yes);
    QCOMPARE(t().state(), db::Table::State::Browse);
    QCOMPARE(rcpt::receiptCount(), kolvoAfter == 0 ? 0 : 1);
    if (kolvoAfter != 0) {
        // The id of a new receipt is not known beforehand and is taken from the row the cursor
        // stands on.
        QVERIFY(t().locate(newReceipt ? t().asInteger("Id") : id));
        QCOMPARE(t().asFloat("Kolvo"), kolvoAfter);
    }
}

void TestPrihEdit::closeBoxOnUnchangedReceiptAsksNothing()
{
    const qint64 id = rcpt::addReceipt(1, 5);
    QVERIFY(t().locate(id));
    DialogScript dialogs;
    ModalScript modal;
    modal.on(F_prihod_edit, [](TF_prihod_edit* e) { e->close(); });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // Counts messages and questions alike, so a stray warning fails the test too.
    QCOMPARE(dialogs.requests().size(), 0);
    QVERIFY(!F_prihod_edit->recordStored());
}

void TestPrihEdit::resultMarkClearedAtEveryShow()
{
    const qint64 id = rcpt::addReceipt(1, 5);
    QVERIFY(t().locate(id));
    ModalScript modal;
    modal.on(F_prihod_edit, [](TF_prihod_edit* e) { e->Button1->click(); });
    // Starts as a text the editor does not set, so an empty value later proves that the second
    // step ran and read the mark.
    QString markWhileShown = QStringLiteral("unset");
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        markWhileShown = e->Label_modal->text();
        e->Button2->click();
    });
    F_prihod_edit->showModal();
    QCOMPARE(F_prihod_edit->Label_modal->text(), QStringLiteral("OK"));
    QVERIFY(F_prihod_edit->recordStored()); // unchanged, but saved with "Записать"
    // The same record is shown again with "OK" left over from the first time; the second step must
    // already find the mark empty.
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    QCOMPARE(markWhileShown, QString());
    QCOMPARE(F_prihod_edit->Label_modal->text(), QString());
    QVERIFY(!F_prihod_edit->recordStored());
}

void TestPrihEdit::showLoadsSuppliersAndDate()
{
    data_.writeCp1251("ot.txt", QStringLiteral("ПОСТ1\r\nООО Рога\r\n"));
    const qint64 id = rcpt::addReceipt(3, 5, QDate(2003, 8, 3), QStringLiteral("ПОСТ1"));
    QVERIFY(t().locate(id));
    DialogScript dialogs;
    ModalScript modal;
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        QCOMPARE(suggestions(e->DBComboBox1), (QStringList{"ПОСТ1", "ООО Рога"}));
        QCOMPARE(e->DBComboBox1->currentText(), QStringLiteral("ПОСТ1"));
        QCOMPARE(e->DateTimePicker1->date(), QDate(2003, 8, 3));
        QCOMPARE(itemLabels(e), (QStringList{"C3", "гвозди", "Чехия"}));
        QCOMPARE(t().state(), db::Table::State::Browse); // showing is no change
        // Setting the date is enough to put the cursor into Edit and the new day into the field,
        // before anything is saved.
        e->DateTimePicker1->setDate(QDate(2003, 8, 4));  // the user picks a date
        QCOMPARE(t().state(), db::Table::State::Edit);
        QCOMPARE(t().asDate("DayPR"), QDate(2003, 8, 4));
        e->Button1->click();
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(t().locate(id));
    QCOMPARE(t().asDate("DayPR"), QDate(2003, 8, 4));

    // A missing list file leaves the suggestions as they were.
    QVERIFY(QFile::remove(data_.path("ot.txt")));
    // The same script takes a further step for a second showing of the window.
    modal.on(F_prihod_edit, [](TF_prihod_edit* e) {
        QCOMPARE(suggestions(e->DBComboBox1), (QStringList{"ПОСТ1", "ООО Рога"}));
        e->Button2->click();
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
}

void TestPrihEdit::supplierListEditor()
{
    data_.writeCp1251("ot.txt", QStringLiteral("ПОСТ1\r\n"));
    const qint64 id = rcpt::addReceipt(1, 5, QDate(2003, 8, 15), QStringLiteral("ПОСТ1"));
    QVERIFY(t().locate(id));
    DialogScript dialogs;
    ModalScript modal;
    QStringList afterEdit;
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        // Opens the list editor, whose step runs before this click returns; the suggestions read
        // next are the reloaded ones.
        e->Button3->click();
        afterEdit = suggestions(e->DBComboBox1);
        // Added as the last element: replacing the list must not lose the supplier chosen in the
        // box, hence ПОСТ1 twice in the expected result.
        afterEdit << e->DBComboBox1->currentText();
        e->Button1->click();
    });
    QStringList shownLines;
    modal.on(Form_spisok_edit, [&](TForm_spisok_edit* w) {
        shownLines = w->lines();
        w->setLines({"ПОСТ1", "ПОСТ2"});
        w->Button1->click();
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(shownLines, QStringList{"ПОСТ1"});
    QCOMPARE(afterEdit, (QStringList{"ПОСТ1", "ПОСТ2", "ПОСТ1"}));
    QFile f(data_.path("ot.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compared as bytes, which fixes the code page and the line ends, the one after the last line
    // included.
    QCOMPARE(f.readAll(), support::toCodePage(u"ПОСТ1\r\nПОСТ2\r\n", 1251));
    QVERIFY(t().locate(id));
    QCOMPARE(t().asString("Ot"), QStringLiteral("ПОСТ1"));
}

void TestPrihEdit::itemDeletedBeforeSaving()
{
    appendNew();
    DialogScript dialogs;
    ModalScript modal;
    modal.on(Form_nomen, rcpt::pick("B2"));
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        // The item vanishes after it was chosen and shown, so the save has to look it up again
        // instead of relying on the choice.
        rcpt::deleteItem(2); // e.g. from the picker, before the receipt was stored
        test::typeText(e->DBEdit4, "1");
        e->Button1->click();
        QVERIFY(e->isVisible());
        QCOMPARE(dialogs.messages(), QStringList{kNoItem});
        QCOMPARE(itemLabels(e), (QStringList{kNot, kNot, kNot}));
        e->close(); // the close box refuses too
        QVERIFY(e->isVisible());
        // The messages were not cleared in between, so the list holds one refusal from the save
        // and one from the close box.
        QCOMPARE(dialogs.messages(), (QStringList{kNoItem, kNoItem}));
        e->Button2->click();
    });
    F_prihod_edit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(rcpt::receiptCount(), 0);
}

QTEST_MAIN(TestPrihEdit)
#include "test_prih_edit.moc"
