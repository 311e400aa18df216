// The receipt list's commands and their stock effects, the flow from the main
// window, and bad input: a vanished item, a vanished receipt, a locked table.
#include "receipts_fixture.h"

#include "app/f1.h"
#include "app/startup.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "receipts/receipt_commands.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/modal_script.h"

#include <QAction>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#ifdef _WIN32
#include "platform/process/os.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using test::DialogScript;
using test::ModalScript;

namespace {

// The tests hand this to answer() as the text to expect, so its spelling and the space before the
// line break are part of what is compared.
const QString kRepeat =
    QStringLiteral("Добавить ешё один ПРИХОДник? \n( с тем же: типом и датой ?)");
const QString kCloseQuestion = QStringLiteral("запись изменена!\nсохранить  ?");
const QString kAddCol = QStringLiteral("Error Add_Col!!");

// Types the quantity and presses "Записать".
auto saveWith(const QString& qty)
{
    // qty is copied into the lambda because the handler runs later, when the editor is up; by then
    // saveWith has returned and the argument it referred to may be gone.
    return [qty](TF_prihod_edit* e) {
        // An edited receipt opens with its stored quantity in the box. Selecting it first lets the
        // typed keys replace it, so 5 becomes 6 and not a mix of both.
        e->DBEdit4->selectAll();
        test::typeText(e->DBEdit4, qty);
        e->Button1->click();
        // A closed editor means the save was accepted. A test that expects the save to fail must
        // click Button1 itself, as balanceFailureStoresNothing does. A failed check here leaves
        // only the handler, not the test.
        QVERIFY(!e->isVisible());
    };
}

// The id comes from the list's current row, not from the table, so it tells where a command has
// left the list standing.
qint64 listedId(TForm_prihod* w)
{
    return w->Query1->asInteger(QStringLiteral("id"));
}

// Makes the list show the receipt with this id as its current row.
bool showRow(TForm_prihod* w, qint64 id)
{
    // The fixture writes receipts straight to the table, so the list has to be refreshed before a
    // new one can be found in it.
    w->N_updateClick();
    db::Query* q = w->Query1;
    const int col = q->fieldIndex(QStringLiteral("id"));
    // A linear search by id, because the commands act on the current row and the tests should not
    // depend on how the list is sorted. An id that is not listed gives false.
    for (int r = 0; r < q->recordCount(); ++r)
        if (q->valueAt(r, col).toLongLong() == id)
            return q->moveTo(r);
    return false;
}

#ifdef _WIN32
// A lock through a handle of its own, as another process holds it: Windows keeps
// such locks apart by handle, in one process as in two.
class ForeignLock {
public:
    explicit ForeignLock(const QString& lockFile) : h_(proc::os::openLockFile(lockFile))
    {
        // locked_ is true only if the file opened and the lock was granted at once. A failed open
        // leaves it false, and release() then has no handle to close.
        locked_ = h_ != proc::os::kNoHandle && proc::os::tryLock(h_, true);
    }
    ~ForeignLock() { release(); }
    // This is the result of the constructor's attempt. It does not change after release().
    bool locked() const { return locked_; }
    void release()
    {
        if (h_ != proc::os::kNoHandle)
            proc::os::closeHandle(h_);
        // Forgetting the handle makes a second call do nothing, which matters because the
        // destructor calls release() again after a test has already done so.
        h_ = proc::os::kNoHandle;
    }

private:
    proc::os::Handle h_;
    bool locked_ = false;
};
#else
// Another process holding the exclusive lock of a table file, until release().
class ForeignLock {
public:
    explicit ForeignLock(const QString& lockFile)
    {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return;
        // The name is encoded before the fork, so the child has only plain system calls left to
        // make.
        const QByteArray path = QFile::encodeName(lockFile);
        pid_ = fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0644);
            // LOCK_NB makes a lock held elsewhere fail at once and report 'n'. Without it the
            // child would wait, and the parent would hang in its read.
            const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
            // If the answer cannot be sent, the child exits. The parent's read then meets the end
            // of the pipe and locked_ stays false.
            if (write(up[1], &ok, 1) != 1)
                _exit(2);
            char c;
            // Nothing is ever written to this pipe. The read blocks until the parent closes its
            // end, then returns 0. The child must have closed its own copy of down[1] beforehand,
            // or it would keep the pipe open and wait for itself.
            while (read(down[0], &c, 1) > 0) {
            }
            // _exit skips the exit handlers and static destructors that the child copied from the
            // test process; running them here would repeat the parent's cleanup.
            _exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        release_ = down[1];
        char ok = 'n';
        // The constructor returns only after the child has answered, so a test that sees locked()
        // true knows the lock is already held. After a failed fork the read meets the end of the
        // pipe and gives false.
        locked_ = read(up[0], &ok, 1) == 1 && ok == 'y';
        ::close(up[0]);
    }
    ~ForeignLock() { release(); }
    bool locked() const { return locked_; }
    void release()
    {
        // The pipe is closed before the wait. The other way round, the parent would wait for a
        // child that is itself waiting for the pipe to close.
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            // Waiting for the exit means the lock is gone when release() returns, so the next
            // command can take it without a race. It also leaves no zombie process.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};
#endif

} // namespace

// The windows are global and live for the whole run, while init() gives each test fresh tables. A
// test fills its dialog and modal scripts first and then runs the command, because the command
// returns only after its modal windows have closed. The checks on stock and receipts follow.
class TestReceiptCommands : public QObject {
    Q_OBJECT
    rcpt::DataDir data_;
    // One table object with a current record: locate() moves to a receipt, and a following
    // asFloat() or deleteRecord() works on that record.
    db::Table& t() { return store::prihodTable(); }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void addRaisesStock();
    void addCancelledMovesNothing();
    void zeroQuantityStillMovesTheBalance();
    void repeatCarriesSupplierAndDate();
    void addStoredThroughCloseQuestion();
    void editMovesTheDifference_data();
    void editMovesTheDifference();
    void editOnEmptyListOnlyRefreshes();
    void deleteLowersStock_data();
    void deleteLowersStock();
    void deleteOnEmptyListDoesNothing();
    void itemDeletedMeanwhile();
    void balanceFailureStoresNothing();
    void receiptDeletedMeanwhile();
    void tableLockedByAnotherProcess();
    void addingAReceiptFromTheMainWindow();
    void menuAndGridReachTheCommands();
};

void TestReceiptCommands::initTestCase()
{
    // Set before the forms are created. The tests type quantities with a decimal comma, as in
    // "2,5", while rcpt::stock gives them back with a point, "2.5".
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    QVERIFY2(data_.reset().isEmpty(), "reset");
    DialogScript dialogs;
    CreateForms();
    VERIFY_DIALOGS(dialogs);
}

void TestReceiptCommands::init()
{
    // The tests count on the balances this restores: 10 for item 1, empty for item 2 and 2 for
    // item 3.
    const QString err = data_.reset();
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // The check mark belongs to a window that outlives the test, and some tests clear it, so it is
    // put back on each time.
    Form_prihod->N_ask_del->setChecked(true);
}

void TestReceiptCommands::cleanupTestCase()
{
    DestroyForms();
    db::Database::instance().closeAll();
}

void TestReceiptCommands::addRaisesStock()
{
    DialogScript dialogs;
    // Declining the repeat ends the command after one receipt. With OK it would open the picker
    // again, for which this script has no handler.
    dialogs.answer(ui::dlg::Cancel, kRepeat);
    ModalScript modal;
    // A new receipt has no item yet, so the picker comes first and the editor second; the handlers
    // are queued in that order.
    modal.on(Form_nomen, rcpt::pick("A1")).on(F_prihod_edit, saveWith("5"));
    AddReceipts(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList());
    // 10 in stock plus the 5 received.
    QCOMPARE(rcpt::stock(1), QStringLiteral("15"));
    QCOMPARE(rcpt::stock(2), QString()); // untouched: still empty
    // The receipt stands in the refreshed list, dated today.
    QCOMPARE(Form_prihod->Query1->recordCount(), 1);
    QCOMPARE(Form_prihod->Query1->asString("artikul"), QStringLiteral("A1"));
    QCOMPARE(t().asDate("DayPR"), QDate::currentDate());
}

// A receipt of 0 passes its 0 like any other: the empty balance becomes 0, and a
// receipt of 0 whose item is gone says "Error Add_Col!!" when it is deleted.
void TestReceiptCommands::zeroQuantityStillMovesTheBalance()
{
    // The balance must start empty, otherwise the "0" found later would not show that the command
    // wrote it.
    QCOMPARE(rcpt::stock(2), QString());
    DialogScript dialogs;
    dialogs.answer(ui::dlg::Cancel, kRepeat);
    ModalScript modal;
    modal.on(Form_nomen, rcpt::pick("B2")).on(F_prihod_edit, saveWith("0"));
    AddReceipts(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList());
    QCOMPARE(rcpt::stock(2), QStringLiteral("0"));

    const qint64 zero = rcpt::addReceipt(3, 0);
    QVERIFY(showRow(Form_prihod, zero));
    // The item goes only after the row has become current, so the list still stands on a receipt
    // whose item no longer exists.
    rcpt::deleteItem(3);
    // With the question switched off, the only dialog left to expect is the error message.
    Form_prihod->N_ask_del->setChecked(false);
    // Drops the repeat question recorded above, so the checks below see only what the deletion
    // showed.
    dialogs.clear();
    DeleteReceipt(*Form_prihod);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{kAddCol});
    QVERIFY(!t().locate(zero));
}

void TestReceiptCommands::addCancelledMovesNothing()
{
    DialogScript dialogs;
    ModalScript modal;
    modal.on(Form_nomen, rcpt::pick("A1")).on(F_prihod_edit, [](TF_prihod_edit* e) {
        test::typeText(e->DBEdit4, "5");
        // Button2 gives up the receipt without asking, even though a quantity was typed: the test
        // expects no dialog at all.
        e->Button2->click();
    });
    AddReceipts(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().size(), 0); // no repeat question
    QCOMPARE(rcpt::stock(1), QStringLiteral("10"));
    QCOMPARE(rcpt::receiptCount(), 0);
}

void TestReceiptCommands::repeatCarriesSupplierAndDate()
{
    DialogScript dialogs;
    // One answer for each receipt saved with Button1. The third round is cancelled in the editor
    // and so never reaches the question.
    dialogs.answer(ui::dlg::Ok, kRepeat).answer(ui::dlg::Ok, kRepeat);
    ModalScript modal;
    // The handlers are used up in the order they are added: picker and editor, three times over,
    // for A1, B2 and C3.
    modal.on(Form_nomen, rcpt::pick("A1"));
    modal.on(F_prihod_edit, [](TF_prihod_edit* e) {
        test::typeText(e->DBComboBox1->lineEdit(), "ПОСТ1");
        e->DateTimePicker1->setDate(QDate(2003, 8, 1));
        test::typeText(e->DBMemo1, "первый");
        // saveWith returns a handler, which is called here directly to finish the entry once the
        // other boxes are filled.
        saveWith("5")(e);
    });
    // The follow-up opens the picker at once: it has no item yet.
    modal.on(Form_nomen, rcpt::pick("B2"));
    QStringList shownInSecond;
    // The second editor's contents are copied out while it is open, because the third round loads
    // the same window again.
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        shownInSecond << e->DBComboBox1->currentText() << e->DBEdit4->text()
                      << e->DBMemo1->toPlainText() << e->Label7->text()
                      << e->DateTimePicker1->date().toString(Qt::ISODate);
        saveWith("2,5")(e);
    });
    // A follow-up cancelled in the editor moves nothing and ends the command.
    modal.on(Form_nomen, rcpt::pick("C3"));
    modal.on(F_prihod_edit, [](TF_prihod_edit* e) {
        test::typeText(e->DBEdit4, "7");
        e->Button2->click();
    });
    AddReceipts(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.questions(), (QStringList{kRepeat, kRepeat}));
    // Supplier and date come over from the first receipt, while quantity and note start empty. The
    // article is the one just picked, B2.
    QCOMPARE(shownInSecond, (QStringList{"ПОСТ1", "", "", "B2", "2003-08-01"}));
    QCOMPARE(rcpt::stock(1), QStringLiteral("15"));
    QCOMPARE(rcpt::stock(2), QStringLiteral("2.5"));
    // Still the starting 2: the 7 typed in the cancelled round was never added.
    QCOMPARE(rcpt::stock(3), QStringLiteral("2"));
    QCOMPARE(rcpt::receiptCount(), 2);
    QCOMPARE(Form_prihod->Query1->recordCount(), 2);
}

void TestReceiptCommands::addStoredThroughCloseQuestion()
{
    DialogScript dialogs;
    dialogs.answer(ui::dlg::Yes, kCloseQuestion);
    ModalScript modal;
    modal.on(Form_nomen, rcpt::pick("C3")).on(F_prihod_edit, [](TF_prihod_edit* e) {
        test::typeText(e->DBEdit4, "4");
        // Closing the window with unsaved changes brings up the save question, and Yes stores the
        // receipt just as Button1 would.
        e->close();
    });
    AddReceipts(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // Stored, so counted in the balance; the repeat question follows only "Записать".
    QCOMPARE(dialogs.questions(), QStringList{kCloseQuestion});
    // 2 in stock plus 4.
    QCOMPARE(rcpt::stock(3), QStringLiteral("6"));
    QCOMPARE(rcpt::receiptCount(), 1);
}

void TestReceiptCommands::editMovesTheDifference_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byCloseQuestion");
    // The balance moves by the new quantity less the old one. From 5 to 8 gives 10 + 3 = 13, from
    // 5 to 2 gives 10 - 3 = 7, and from 5 to 0,3333 gives 10 - 4.6667 = 5.3333.
    QTest::addColumn<QString>("stockAfter"); // item 1 starts at 10 with this receipt of 5
    QTest::newRow("5 to 8") << "8" << false << "13";
    QTest::newRow("5 to 2") << "2" << false << "7";
    QTest::newRow("unchanged") << "5" << false << "10";
    QTest::newRow("5 to 0,3333") << "0,3333" << false << "5.3333";
    QTest::newRow("5 to 7 through the close question") << "7" << true << "12";
}

void TestReceiptCommands::editMovesTheDifference()
{
    QFETCH(QString, typed);
    QFETCH(bool, byCloseQuestion);
    QFETCH(QString, stockAfter);
    // Receipts of other items are stored before and after the edited one, so the closing check on
    // the list's row cannot pass just because the list fell back to its first or last row.
    rcpt::addReceipt(2, 1);
    const qint64 id = rcpt::addReceipt(1, 5);
    rcpt::addReceipt(3, 1);
    QVERIFY(showRow(Form_prihod, id));

    DialogScript dialogs;
    if (byCloseQuestion)
        dialogs.answer(ui::dlg::Yes, kCloseQuestion);
    ModalScript modal;
    bool lockedWhileShown = false;
    modal.on(F_prihod_edit, [&](TF_prihod_edit* e) {
        // Read while the editor is open, since the button is enabled again once the command ends.
        lockedWhileShown = !e->Button_select_nomen->isEnabled();
        e->DBEdit4->selectAll();
        test::typeText(e->DBEdit4, typed);
        if (byCloseQuestion)
            e->close();
        else
            e->Button1->click();
    });
    EditReceipt(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList());
    QVERIFY(lockedWhileShown);
    // Adding uses this same editor window and needs the picker button, so an edit must not leave
    // it disabled.
    QVERIFY(F_prihod_edit->Button_select_nomen->isEnabled());
    QCOMPARE(rcpt::stock(1), stockAfter);
    // addReceipt in the fixture stores a receipt without touching the balance, so item 2 is still
    // empty despite its receipt of 1.
    QCOMPARE(rcpt::stock(2), QString());
    QCOMPARE(listedId(Form_prihod), id); // the list is back on the edited receipt
}

void TestReceiptCommands::editOnEmptyListOnlyRefreshes()
{
    // Empties the list of whatever an earlier test left in it, so the command has no current
    // receipt to edit.
    Form_prihod->N_updateClick();
    DialogScript dialogs;
    ModalScript modal;      // no window may be shown
    rcpt::addReceipt(1, 5); // stored after the list was refreshed: not yet listed
    EditReceipt(*Form_prihod);
    VERIFY_MODAL(modal);
    QCOMPARE(dialogs.requests().size(), 0);
    QCOMPARE(Form_prihod->Query1->recordCount(), 1); // refreshed
}

void TestReceiptCommands::deleteLowersStock_data()
{
    QTest::addColumn<bool>("ask");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("stockAfter"); // item 3 starts at 2
    // 2 - 5 = -3: a deletion may take the balance below zero, and no message is expected for it.
    QTest::newRow("asked, OK: below zero") << true << int(ui::dlg::Ok) << "-3";
    QTest::newRow("asked, Cancel") << true << int(ui::dlg::Cancel) << "2";
    // The answer column is not read in this row, because no question is asked.
    QTest::newRow("not asked") << false << 0 << "-3";
}

void TestReceiptCommands::deleteLowersStock()
{
    QFETCH(bool, ask);
    QFETCH(int, answer);
    QFETCH(QString, stockAfter);
    rcpt::addReceipt(1, 1);
    const qint64 id = rcpt::addReceipt(3, 5);
    QVERIFY(showRow(Form_prihod, id));
    Form_prihod->N_ask_del->setChecked(ask);
    DialogScript dialogs;
    // The expected text carries the id, so the test also checks that the question names the row
    // that is about to go.
    if (ask)
        dialogs.answer(answer, QStringLiteral("Удалить приходник? \nid=%1").arg(id));
    DeleteReceipt(*Form_prihod);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList());
    if (ask) {
        QCOMPARE(dialogs.last().icon, ui::dlg::Icon::Question);
        QCOMPARE(dialogs.last().buttons, int(ui::dlg::Ok | ui::dlg::Cancel));
    }
    // Only the Cancel row expects the balance to stay at 2, so the expected stock also tells
    // whether the receipt should be gone.
    const bool deleted = stockAfter != QStringLiteral("2");
    QCOMPARE(rcpt::stock(3), stockAfter);
    QCOMPARE(rcpt::stock(1), QStringLiteral("10"));
    // The receipt of item 1 stored at the start has to survive in either case.
    QCOMPARE(rcpt::receiptCount(), deleted ? 1 : 2);
    QCOMPARE(Form_prihod->Query1->recordCount(), deleted ? 1 : 2);
}

void TestReceiptCommands::deleteOnEmptyListDoesNothing()
{
    Form_prihod->N_updateClick();
    QCOMPARE(Form_prihod->Query1->recordCount(), 0);
    DialogScript dialogs;
    DeleteReceipt(*Form_prihod);
    QCOMPARE(dialogs.requests().size(), 0);
}

// A receipt listed while its item is deleted behind the list: the receipt change
// stands, and "Error Add_Col!!" says the balance could not move.
void TestReceiptCommands::itemDeletedMeanwhile()
{
    const qint64 edited = rcpt::addReceipt(2, 5);
    const qint64 deleted = rcpt::addReceipt(3, 5);
    QVERIFY(showRow(Form_prihod, edited));
    // Deleted after showRow, so the list still holds the receipt as it was read.
    rcpt::deleteItem(2);

    DialogScript dialogs;
    ModalScript modal;
    modal.on(F_prihod_edit, [](TF_prihod_edit* e) {
        QCOMPARE(e->Label7->text(), QString()); // the lookup finds nothing to show
        saveWith("6")(e);
    });
    EditReceipt(*Form_prihod);
    VERIFY_MODAL(modal);
    QCOMPARE(dialogs.messages(), QStringList{kAddCol});
    // locate() also makes the receipt the current record, which the quantity check on the next
    // line reads.
    QVERIFY(t().locate(edited));
    QCOMPARE(t().asFloat("Kolvo"), 6.0); // the change stands

    QVERIFY(showRow(Form_prihod, deleted));
    rcpt::deleteItem(3);
    Form_prihod->N_ask_del->setChecked(false);
    // The message from the edit is dropped, so exactly one is expected from the deletion.
    dialogs.clear();
    DeleteReceipt(*Form_prihod);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{kAddCol});
    QVERIFY(!t().locate(deleted)); // deleted all the same
    QCOMPARE(rcpt::stock(1), QStringLiteral("10"));
}

// A balance that cannot be written takes the receipt with it: nothing is stored,
// the editor stays open with what was typed, and the error is shown.
void TestReceiptCommands::balanceFailureStoresNothing()
{
    // Makes each UPDATE of nomen fail while it is in scope. The destructor drops the trigger even
    // when a failed check leaves the test early, so later tests can move balances again.
    struct Trigger {
        rcpt::DataDir& d;
        explicit Trigger(rcpt::DataDir& data) : d(data)
        {
            // The program lets go of its tables before the file is changed from outside, and opens
            // them afresh with the trigger in place.
            db::Database::instance().closeAll();
            support::execOnFile(d.path("nomen.DB"), {"CREATE TRIGGER boom BEFORE UPDATE ON nomen "
                                               "BEGIN SELECT RAISE(ABORT, 'boom'); END"});
        }
        ~Trigger()
        {
            db::Database::instance().closeAll();
            support::execOnFile(d.path("nomen.DB"), {"DROP TRIGGER IF EXISTS boom"});
        }
    } trigger(data_);

    DialogScript dialogs;
    ModalScript modal;
    // saveWith cannot be used here, as it requires the editor to close. The state is noted in the
    // handler and checked after the command.
    bool stayedOpen = false;
    QString typed;
    modal.on(Form_nomen, rcpt::pick("A1")).on(F_prihod_edit, [&](TF_prihod_edit* e) {
        test::typeText(e->DBEdit4, "5");
        e->Button1->click();
        // Noted before Button2 closes the editor. That click is needed because AddReceipts would
        // not return while the window stays open.
        stayedOpen = e->isVisible();
        typed = e->DBEdit4->text();
        e->Button2->click();
    });
    AddReceipts(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(stayedOpen);
    QCOMPARE(typed, QStringLiteral("5"));
    QCOMPARE(dialogs.messages().size(), 1);
    // The trigger's own text must appear in the message, which ties the failure to the balance
    // update and not to some other error.
    QVERIFY2(dialogs.messages().first().contains("boom"), qPrintable(dialogs.messages().first()));
    QCOMPARE(rcpt::receiptCount(), 0);
    QCOMPARE(rcpt::stock(1), QStringLiteral("10"));
}

void TestReceiptCommands::receiptDeletedMeanwhile()
{
    const qint64 id = rcpt::addReceipt(1, 5);
    QVERIFY(showRow(Form_prihod, id));
    // deleteRecord() removes the current record, so the receipt is located first. The list is not
    // told and keeps showing the row.
    QVERIFY(t().locate(id));
    t().deleteRecord(); // e.g. by an import, after the list was refreshed

    DialogScript dialogs;
    ModalScript modal;
    EditReceipt(*Form_prihod); // not found: nothing shown, the list refreshed
    VERIFY_MODAL(modal);
    QCOMPARE(dialogs.requests().size(), 0);
    QCOMPARE(Form_prihod->Query1->recordCount(), 0);

    rcpt::addReceipt(1, 5);
    // The second receipt is the one that vanishes; the first must still be there at the end, which
    // makes the expected count 1.
    const qint64 gone = rcpt::addReceipt(1, 2);
    QVERIFY(showRow(Form_prihod, gone));
    QVERIFY(t().locate(gone));
    t().deleteRecord();
    // No text is given to match here; deleteLowersStock checks the wording of the question.
    dialogs.answer(ui::dlg::Ok);
    DeleteReceipt(*Form_prihod);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{"error Locate!!!"});
    // A deletion that took off the missing receipt's 2 would have left 8.
    QCOMPARE(rcpt::stock(1), QStringLiteral("10")); // no stock moved
    QCOMPARE(rcpt::receiptCount(), 1);
}

void TestReceiptCommands::tableLockedByAnotherProcess()
{
    const qint64 id = rcpt::addReceipt(1, 5);
    QVERIFY(showRow(Form_prihod, id));
    db::Database::instance().closeAll(); // this process lets go of prihod.DB
    // The lock is tried without waiting, so it is granted only because closeAll() has just let go
    // of the file.
    ForeignLock other(data_.path("prihod.DB.lck"));
    QVERIFY(other.locked());

    DialogScript dialogs;
    ModalScript modal;            // no editor may open
    Form_prihod->N_updateClick(); // the list still reads
    QCOMPARE(Form_prihod->Query1->recordCount(), 1);
    AddReceipts(*Form_prihod);
    EditReceipt(*Form_prihod);
    // Deleting asks first and meets the lock only after OK, so it needs an answer, while adding
    // and editing fail before any window opens.
    dialogs.answer(ui::dlg::Ok);
    DeleteReceipt(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    const QStringList shown = dialogs.messages();
    // One error each from adding, editing and deleting. The deletion question is not counted among
    // the messages.
    QCOMPARE(shown.size(), 3);
    for (const QString& m : shown)
        QVERIFY2(m.contains(QStringLiteral("prihod.DB")), qPrintable(m));
    QCOMPARE(rcpt::stock(1), QStringLiteral("10"));
    QCOMPARE(rcpt::receiptCount(), 1);

    // Once the other process lets go, the same command works.
    other.release();
    dialogs.clear();
    dialogs.answer(ui::dlg::Cancel, kRepeat);
    // The same script object is filled again. It was empty until now, which is how the locked
    // commands were shown to open no window.
    modal.on(Form_nomen, rcpt::pick("A1")).on(F_prihod_edit, saveWith("1"));
    AddReceipts(*Form_prihod);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(rcpt::stock(1), QStringLiteral("11"));
    QCOMPARE(rcpt::receiptCount(), 2);
}

// The whole request: "приходники..." in the main window, Insert in the list, the
// picker narrowed by the article box and confirmed with Enter, the quantity and
// "Записать", then the repeat question declined; the new receipt stands in the list
// and the item's balance has grown by it.
void TestReceiptCommands::addingAReceiptFromTheMainWindow()
{
    // One receipt is stored beforehand, so the list must go from one row to two.
    rcpt::addReceipt(1, 1);
    DialogScript dialogs;
    dialogs.answer(ui::dlg::Cancel, kRepeat);
    ModalScript modal;
    QStringList listAfter;
    modal.on(Form_prihod, [&](TForm_prihod* w) {
        QCOMPARE(w->Query1->recordCount(), 1); // refreshed before it was shown
        // Key presses and shortcuts reach only an active window, so the test waits for it before
        // sending Insert.
        QVERIFY(QTest::qWaitForWindowActive(w));
        // This call returns only after the picker, the editor and the repeat question are done,
        // because they run nested inside it. The list read on the next lines is therefore the
        // refreshed one.
        QTest::keyClick(w->DBGrid1, Qt::Key_Insert);
        listAfter << w->Label_recodcount->text() << w->Query1->asString("artikul")
                  << w->Query1->asString("kolvo");
        // The list is modal, so the click on Form1->Button2 does not return until it is closed.
        w->N6->trigger(); // "выход"
    });
    modal.on(Form_nomen, [](TForm_nomen* w) {
        QCOMPARE(w->Label_P->text(), QStringLiteral("select"));
        test::typeText(w->Edit3, "b");
        QVERIFY(w->Timer1->isActive());
        // The filter is applied when the timer fires. Calling its slot directly spares the wait,
        // after the line above has checked that typing did start the timer.
        w->Timer1Timer();
        // A small "b" finds "B2", so the match ignores case.
        QCOMPARE(w->Query1->recordCount(), 1);
        QTest::keyClick(w->DBGrid1, Qt::Key_Return);
        QCOMPARE(w->Label_P->text(), QStringLiteral("OK"));
    });
    modal.on(F_prihod_edit, [](TF_prihod_edit* e) {
        QCOMPARE(e->Label7->text(), QStringLiteral("B2"));
        QCOMPARE(e->Label8->text(), QStringLiteral("краска"));
        test::typeText(e->DBEdit4, "12,5");
        test::typeText(e->DBComboBox1->lineEdit(), "ПОСТ");
        e->Button1->click();
    });
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList());
    QCOMPARE(rcpt::stock(2), QStringLiteral("12.5"));
    QCOMPARE(rcpt::stock(1), QStringLiteral("10"));
    QCOMPARE(listAfter.value(0), QStringLiteral("выбрано строк 2"));
    QCOMPARE(rcpt::receiptCount(), 2);
    // A query of its own reads what was stored, independent of the list's rows.
    db::Query q;
    q.setSql({"select Nomen_id, Kolvo, Ot, DayPR from prihod where Nomen_id=2"});
    q.open();
    QCOMPARE(q.asString("Ot"), QStringLiteral("ПОСТ"));
    QCOMPARE(q.asFloat("Kolvo"), 12.5);
    QCOMPARE(q.value("DayPR").toString(), QDate::currentDate().toString(Qt::ISODate));
}

// The window's own ways to the commands: the double click edits, "удалить" deletes,
// "выход" closes.
void TestReceiptCommands::menuAndGridReachTheCommands()
{
    const qint64 id = rcpt::addReceipt(1, 5);
    QVERIFY(showRow(Form_prihod, id));
    DialogScript dialogs;
    ModalScript modal;
    modal.on(F_prihod_edit, saveWith("6"));
    // The signal is emitted directly, so this checks its connection to the edit command and not
    // the grid's handling of the mouse.
    emit Form_prihod->DBGrid1->rowDoubleClicked();
    VERIFY_MODAL(modal);
    // 10 + (6 - 5) = 11.
    QCOMPARE(rcpt::stock(1), QStringLiteral("11"));

    QVERIFY(showRow(Form_prihod, id));
    dialogs.answer(ui::dlg::Ok, QStringLiteral("Удалить приходник? \nid=%1").arg(id));
    Form_prihod->N_del->trigger();
    VERIFY_DIALOGS(dialogs);
    // 11 - 6 = 5: the deletion takes off the quantity as edited, not the 5 first stored.
    QCOMPARE(rcpt::stock(1), QStringLiteral("5"));
    QCOMPARE(rcpt::receiptCount(), 0);
    QCOMPARE(Form_prihod->N_edit->shortcut(), QKeySequence(Qt::Key_F4));
}

// The class with Q_OBJECT is defined in this source file, so the moc output is included below it;
// without that its meta-object would be missing at link time.
QTEST_MAIN(TestReceiptCommands)
#include "test_receipt_commands.moc"
