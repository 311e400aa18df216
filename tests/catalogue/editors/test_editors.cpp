// The item editor on the item cursor, and the list-file editor with EditListFile,
// driven through their buttons offscreen; dialogs answered through the seam.
#include "catalogue/nomenEdit.h"
#include "catalogue/spisok_edit.h"
#include "support/combo.h"
#include "support/datadir.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dbcontrols.h"
#include "store/tables.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/modal_script.h"
#include "support/codepages.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

namespace {

// The close box tests pass this text with each scripted answer, so it has to match the editor's
// question to the letter, the line break and the double space before "?" included.
const QString kCloseQuestion = QStringLiteral("запись изменена!\nсохранить  ?");

// Ids 1 to 3 are relied on by number throughout. Item 1 has every field filled, items 2 and 3 have
// NULL notes, and the tests change these rows in place, so a row holds the values above only until
// the first test that writes it.
QHash<QString, QStringList> sampleData()
{
    return {{QStringLiteral("nomen"),
             {QStringLiteral(
                  "INSERT INTO nomen (Id, Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg) "
                  "VALUES "
                  "(1, 'AB-1', 'Стекло синее', 'Россия', 2, 5, 'о стекле', 'стекло', 'окна'), "
                  "(2, 'AB-2', 'Клей', 'Китай', 10, 3, NULL, 'материал', 'клей'), "
                  "(3, 'GL-3', 'Молоток', 'Китай', 1, 0, NULL, 'инструмент', 'инстр')"),
              // Every update of an item is logged, so that a test sees writes that
              // change nothing.
              QStringLiteral("CREATE TABLE writes (item INTEGER)"),
              QStringLiteral("CREATE TRIGGER nomen_written AFTER UPDATE ON nomen BEGIN "
                             "INSERT INTO writes VALUES (old.Id); END")}}};
}

// List files are kept as bytes of code page 1251; the tests build both the files and the expected
// contents with this, so that a comparison covers encoding and line endings too.
QByteArray cp1251(const QString& text)
{
    return support::toCodePage(text, 1251);
}

// Sends a press and a release to the middle of the button, so the window reacts through its
// ordinary event handling and no handler is called directly.
void click(QAbstractButton* b)
{
    QTest::mouseClick(b, Qt::LeftButton);
}

// Replaces the text of a line edit as the user would: select all, type.
void retype(QLineEdit* e, const QString& text)
{
    // Delete removes the selected text as a step of its own, so an empty replacement would leave
    // the box empty as well.
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    test::typeText(e, text);
}

// First column of the first row as an integer. The statement must return a row, which count(*) and
// max(id) do even over an empty table; a NULL maximum then comes out as 0.
qint64 count(const QString& sql)
{
    db::Query q;
    q.setSql({sql});
    q.open();
    return q.value(0).toLongLong();
}

// One stored item, by field; empty fields as "-".
QStringList stored(qint64 id)
{
    db::Query q;
    // The tests pick fields by their place in this list: 0 is the article, 1 the name, 3 the
    // minimum stock, 4 the stock. A column added anywhere but at the end shifts them.
    q.setSql({QStringLiteral("select Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg from "
                             "nomen where id=%1")
                  .arg(id)});
    q.open();
    QStringList out;
    if (q.recNo() < 0)
        return {QStringLiteral("<none>")};
    // NULL is tested on the value itself, since its text would look like an empty string. Numbers
    // come as the program shows them, so 2.5 is expected as "2,5".
    for (int i = 0; i < q.fieldCount(); ++i)
        out << (q.value(i).isNull() ? QStringLiteral("-") : q.asString(i));
    return out;
}

} // namespace

// The windows, the tables and the files are made once and shared. Qt Test runs the slots in the
// order they are declared, and nothing restores the rows between them, so the order matters: a
// test that needs item 1 must stand before storageErrorKeepsWindowOpen, which deletes it, and
// creationLoadsLists must precede emptySave, which creates "page.txt".
class TestEditors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void creationLoadsLists();
    void saveUntouchedAppended();
    void closeBoxOnAppendedAsks_data();
    void closeBoxOnAppendedAsks();
    void closeBoxOnTypedRecordYes();
    void saveUnchangedWritesNothing();
    void cancelDiscards();
    void saveAndCopy();
    void saveNextAndPrior();
    void extraControls();
    void badMinimumStock();
    void storageErrorKeepsWindowOpen();
    void listButtonReloadsSuggestions();

    void listRoundTrip();
    void sortAndCancel();
    void missingFileKeepsMemo();
    void emptySave();
    void unwritableFile();
    void readOnlyListFile();
    void characterOutsideCodePageRefused();
    void closeBoxActsAsCancel();

private:
    // Owns the directory with the tables and list files; it must outlive both windows.
    std::unique_ptr<support::DataDir> data_;
    // Borrowed, not owned: the item cursor that the editor works on. Moving it or appending
    // through it decides which record the editor shows next.
    db::Table* t = nullptr;
};

// The locale comes first because the tests expect a decimal comma. The directory and its list
// files come before the windows, since the item editor has its suggestions as soon as it is
// created. "page.txt" is left out on purpose.
void TestEditors::initTestCase()
{
    support::pinRussianLocale();
    data_ = std::make_unique<support::DataDir>(sampleData());
    data_->writeFile(QStringLiteral("strani.txt"), cp1251(QStringLiteral("Россия\r\nКитай\r\n")));
    data_->writeFile(QStringLiteral("typNomen.txt"),
                     cp1251(QStringLiteral("стекло\r\nматериал\r\n")));
    // EditListFile is passed no window; this global is the one the tests meet when it runs.
    Form_spisok_edit = new TForm_spisok_edit;
    Form_nonenEdit = new TForm_nonenEdit;
    t = Form_nonenEdit->Table1;
    // The editor and the rest of the program share one cursor; the tests depend on it, since they
    // steer the editor by moving t.
    QCOMPARE(t, &store::nomenTable());
}

// The windows go before the directory whose tables they are bound to, and the globals are cleared
// so that nothing can reach a deleted window through them.
void TestEditors::cleanupTestCase()
{
    delete Form_nonenEdit;
    delete Form_spisok_edit;
    Form_nonenEdit = nullptr;
    Form_spisok_edit = nullptr;
    data_.reset();
}

// Runs before each test. The check box keeps its state between showings, and saveAndCopy leaves it
// on; without the reset, the click with which saveNextAndPrior turns it on would turn it off. A
// click toggles, hence the test first.
void TestEditors::init()
{
    t->open();
    if (Form_nonenEdit->CheckBox1->isChecked())
        click(Form_nonenEdit->CheckBox1);
}

// Runs after each test, also after a failed one. A check that fails halfway can leave the cursor
// in an unfinished edit or insert, which the next test would otherwise inherit.
void TestEditors::cleanup()
{
    if (t->isOpen() && t->isModified())
        t->cancel();
}

// Runs first, so it sees the editor as created, before any showing or change of the lists.
void TestEditors::creationLoadsLists()
{
    TForm_nonenEdit* w = Form_nonenEdit;
    QCOMPARE(w->windowTitle(), QStringLiteral("редактор Номенклатуры"));
    QCOMPARE(test::comboItems(w->DBComboBox1),
             (QStringList{QStringLiteral("Россия"), QStringLiteral("Китай")}));
    QCOMPARE(test::comboItems(w->DBComboBox2),
             (QStringList{QStringLiteral("стекло"), QStringLiteral("материал")}));
    QCOMPARE(w->DBComboBox3->count(), 0); // "page.txt" is missing: no suggestions, no message
    // The hidden controls and the tab order of the bound controls and buttons.
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             w->DBEdit1, w->Label1, w->DBEdit6, w->Label6, w->Button5, w->Button6, w->Button7})
        QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
    // The tab order with the extra controls hidden: Button5, Button6 and Button7 are absent
    // because Tab passes over hidden widgets.
    const QList<QWidget*> order{w->DBEdit2,     w->DBEdit3, w->DBEdit5,   w->DBMemo1,
                                w->DBComboBox1, w->Button1, w->Button2,   w->Button3,
                                w->DBComboBox2, w->Button4, w->CheckBox1, w->DBComboBox3,
                                w->Button8};
    test::ModalScript modal;
    // showModal returns only when the window closes, so what is to happen inside must be
    // registered beforehand, and the handler has to close the window itself. The other tests here
    // follow the same pattern.
    modal.on(w, [&order](TForm_nonenEdit* e) {
        QCOMPARE(e->focusWidget(), order.first());
        // The application has a focus widget only while one of its windows is active, and
        // offscreen there is no window manager to activate it.
        QApplication::setActiveWindow(e);
        e->activateWindow();
        QCOMPARE(QApplication::focusWidget(), order.first());
        QStringList got, want;
        for (QWidget* expected : order) {
            want << expected->objectName();
            QWidget* f = QApplication::focusWidget();
            // A combo box's line edit has the focus on its behalf.
            while (f && !order.contains(f))
                f = f->parentWidget();
            got << (f ? f->objectName() : QStringLiteral("<none>"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(got, want);
        click(e->Button3);
    });
    QVERIFY(t->locate(1));
    w->showModal();
    VERIFY_MODAL(modal);
}

// Saving an appended record in which nothing was typed still stores it: one row more, all its
// fields empty. The row stays in the table, which is why the other tests compare counts with one
// taken beforehand and don't expect fixed numbers.
void TestEditors::saveUntouchedAppended()
{
    const qint64 before = count(QStringLiteral("select count(*) from nomen"));
    t->append();
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [](TForm_nonenEdit* e) {
        click(e->Button2);
        QVERIFY(!e->isVisible());
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    QCOMPARE(count(QStringLiteral("select count(*) from nomen")), before + 1);
    // The new row is found as the one with the highest id.
    const qint64 id = count(QStringLiteral("select max(id) from nomen"));
    QCOMPARE(stored(id), QStringList(8, QStringLiteral("-")));
}

// One row for each answer: No must add no item, Yes exactly one.
void TestEditors::closeBoxOnAppendedAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("added");
    QTest::newRow("no") << int(ui::dlg::No) << 0;
    QTest::newRow("yes") << int(ui::dlg::Yes) << 1;
}

// An appended record raises the question even though nothing was typed, unlike an existing record
// left unchanged, which closes without one (saveUnchangedWritesNothing).
void TestEditors::closeBoxOnAppendedAsks()
{
    QFETCH(int, answer);
    QFETCH(int, added);
    const qint64 before = count(QStringLiteral("select count(*) from nomen"));
    t->append();
    test::DialogScript dialogs;
    // Queued before the window is shown, because the question comes up while showModal is still
    // running.
    dialogs.answer(answer, kCloseQuestion);
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [](TForm_nonenEdit* e) {
        e->closeWindow();
        QVERIFY(!e->isVisible());
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.last().icon, ui::dlg::Icon::Warning);
    QCOMPARE(dialogs.last().buttons, ui::dlg::Yes | ui::dlg::No);
    // Whichever the answer, the insert must be over: either stored or dropped, with the cursor
    // back to browsing.
    QCOMPARE(t->state(), db::Table::State::Browse);
    QCOMPARE(count(QStringLiteral("select count(*) from nomen")), before + added);
}

// Typing alone puts the cursor into the Edit state; answering Yes must then store the change just
// as the save button would.
void TestEditors::closeBoxOnTypedRecordYes()
{
    QVERIFY(t->locate(2));
    test::DialogScript dialogs;
    dialogs.answer(ui::dlg::Yes, kCloseQuestion);
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [](TForm_nonenEdit* e) {
        retype(e->DBEdit3, QStringLiteral("Клей ПВА"));
        QCOMPARE(e->Table1->state(), db::Table::State::Edit);
        e->closeWindow();
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(stored(2).at(1), QStringLiteral("Клей ПВА"));
}

// Covers both ways out of an unchanged record, the save button and the close box. The trigger of
// the sample data logs an update even if it alters no value, so an equal count proves that no
// UPDATE ran. The count is compared with an earlier one because previous tests have already logged
// writes.
void TestEditors::saveUnchangedWritesNothing()
{
    const qint64 writes = count(QStringLiteral("select count(*) from writes"));
    QVERIFY(t->locate(1));
    test::DialogScript dialogs; // no question
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [](TForm_nonenEdit* e) { click(e->Button2); });
    Form_nonenEdit->showModal();
    modal.on(Form_nonenEdit, [](TForm_nonenEdit* e) { e->closeWindow(); });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(count(QStringLiteral("select count(*) from writes")), writes);
}

// Cancel is tried on both kinds of change: an edit of item 3, which must keep its stored fields,
// and an appended record, which must not be stored at all.
void TestEditors::cancelDiscards()
{
    const QStringList before = stored(3);
    const qint64 items = count(QStringLiteral("select count(*) from nomen"));
    QVERIFY(t->locate(3));
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [](TForm_nonenEdit* e) {
        retype(e->DBEdit2, QStringLiteral("XX-9"));
        click(e->Button3);
    });
    Form_nonenEdit->showModal();
    t->append();
    modal.on(Form_nonenEdit, [](TForm_nonenEdit* e) {
        retype(e->DBEdit2, QStringLiteral("NEW"));
        click(e->Button3);
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    QCOMPARE(stored(3), before);
    QCOMPARE(count(QStringLiteral("select count(*) from nomen")), items);
    // After the cancel the box must show the record the cursor stands on, not the typed "NEW".
    // Which record that is isn't assumed.
    QCOMPARE(Form_nonenEdit->DBEdit2->text(), t->asString(QStringLiteral("Artikul")));
}

// The copy button leaves the window open on a new record that carries over the name, country and
// type of item 1 but not its minimum stock, stock, notes or category. Item 1 has all of these
// filled, so a field copied by mistake would show.
void TestEditors::saveAndCopy()
{
    QVERIFY(t->locate(1)); // category and minimum stock filled
    qint64 copy = 0;
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [&copy](TForm_nonenEdit* e) {
        // Button5 is hidden until the check box is on.
        click(e->CheckBox1);
        QVERIFY(e->Button5->isVisible());
        click(e->Button5);
        QVERIFY(e->isVisible());
        QCOMPARE(e->Table1->state(), db::Table::State::Insert);
        QCOMPARE(e->DBEdit3->text(), QStringLiteral("Стекло синее"));
        QCOMPARE(e->DBComboBox1->currentText(), QStringLiteral("Россия"));
        QCOMPARE(e->DBComboBox2->currentText(), QStringLiteral("стекло"));
        QCOMPARE(e->DBComboBox3->currentText(), QString());
        QCOMPARE(e->DBEdit5->text(), QString());
        retype(e->DBEdit2, QStringLiteral("AB-1K"));
        click(e->Button2);
        // Read after the save: the cursor still stands on the stored copy, so this is the id it
        // was given.
        copy = e->Table1->asInteger(QStringLiteral("Id"));
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    // Must be beyond the three sample ids; this also catches a handler that never got as far as
    // setting it from 0.
    QVERIFY(copy > 3);
    QCOMPARE(stored(copy),
             (QStringList{QStringLiteral("AB-1K"), QStringLiteral("Стекло синее"),
                          QStringLiteral("Россия"), QStringLiteral("-"), QStringLiteral("-"),
                          QStringLiteral("-"), QStringLiteral("стекло"), QStringLiteral("-")}));
}

// The two buttons store the record and step to its neighbour while the window stays open. Item 2
// gets a new article and the cursor goes to 3; from 3 the other button leads back to 2.
void TestEditors::saveNextAndPrior()
{
    QVERIFY(t->locate(2));
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [](TForm_nonenEdit* e) {
        click(e->CheckBox1);
        retype(e->DBEdit2, QStringLiteral("AB-2b"));
        click(e->Button6); // stores 2, moves to 3
        QCOMPARE(e->Table1->asInteger(QStringLiteral("Id")), 3);
        QCOMPARE(e->DBEdit2->text(), QStringLiteral("GL-3"));
        e->Table1->last();
        // Earlier tests have appended items, so the last one is not 3 and its id is read from the
        // cursor.
        const qint64 last = e->Table1->asInteger(QStringLiteral("Id"));
        retype(e->DBEdit2, QStringLiteral("LAST"));
        click(e->Button6); // the last record: stored, the cursor stays
        QCOMPARE(e->Table1->asInteger(QStringLiteral("Id")), last);
        QCOMPARE(e->Table1->state(), db::Table::State::Browse);
        // Checked with the window still open, so it is the button that wrote the record and not
        // the closing of the window.
        QCOMPARE(stored(last).first(), QStringLiteral("LAST"));
        QVERIFY(e->Table1->locate(3));
        click(e->Button7);
        QCOMPARE(e->Table1->asInteger(QStringLiteral("Id")), 2);
        QVERIFY(e->isVisible());
        click(e->Button3);
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    // The window was closed with cancel, which must not take back what the step button had already
    // stored.
    QCOMPARE(stored(2).first(), QStringLiteral("AB-2b"));
}

// One check box shows and hides seven controls. The first showing turns it on and edits the stock,
// the second finds it still on and turns it off.
void TestEditors::extraControls()
{
    TForm_nonenEdit* w = Form_nonenEdit;
    const QList<QWidget*> extra{w->Button5, w->Button7, w->Button6, w->DBEdit1,
                                w->Label1,  w->Label6,  w->DBEdit6};
    QVERIFY(t->locate(2));
    test::ModalScript modal;
    modal.on(w, [&extra](TForm_nonenEdit* e) {
        click(e->CheckBox1);
        for (QWidget* c : extra)
            QVERIFY2(c->isVisible(), qPrintable(c->objectName()));
        // DBEdit1 shows the id of item 2 and DBEdit6 its stock, 3 in the sample data, which no
        // earlier test has changed.
        QCOMPARE(e->DBEdit1->text(), QStringLiteral("2"));
        QCOMPARE(e->DBEdit6->text(), QStringLiteral("3"));
        retype(e->DBEdit6, QStringLiteral("42,5")); // typed over by hand
        click(e->Button2);
    });
    w->showModal();
    // The box keeps its state to the next showing.
    modal.on(w, [&extra](TForm_nonenEdit* e) {
        QVERIFY(e->CheckBox1->isChecked());
        QVERIFY(e->DBEdit6->isVisible());
        click(e->CheckBox1);
        for (QWidget* c : extra)
            QVERIFY2(!c->isVisible(), qPrintable(c->objectName()));
        click(e->Button3);
    });
    w->showModal();
    VERIFY_MODAL(modal);
    // Field 4 is the stock; it is stored as a number and comes back with the decimal comma.
    QCOMPARE(stored(2).at(4), QStringLiteral("42,5"));
}

// A minimum stock that isn't a number is reported on saving, not on leaving the box. The window
// stays open with the record still in Edit, so the user can correct the value and save again.
void TestEditors::badMinimumStock()
{
    QVERIFY(t->locate(3));
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [&dialogs](TForm_nonenEdit* e) {
        retype(e->DBEdit5, QStringLiteral("abc"));
        e->DBEdit3->setFocus(); // leaving the box writes nothing and says nothing yet
        QVERIFY(dialogs.messages().isEmpty());
        click(e->Button2);
        QCOMPARE(dialogs.messages(),
                 QStringList{QStringLiteral(
                     "В поле «минимальный остаток» нужно число, например 2,5.\n«abc» не является "
                     "числом.")});
        QVERIFY(e->isVisible());
        QCOMPARE(e->Table1->state(), db::Table::State::Edit);
        retype(e->DBEdit5, QStringLiteral("2,5"));
        click(e->Button2);
        QVERIFY(!e->isVisible());
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // Still the one message of the first attempt: the corrected "2,5" was saved without another.
    QCOMPARE(dialogs.messages().size(), 1);
    QCOMPARE(stored(3).at(3), QStringLiteral("2,5"));
}

// Saving a record whose row has vanished must report the failure and keep the window, the Edit
// state and the typed text, so that nothing the user entered is lost. Item 1 is gone for good
// afterwards, and the tests that follow can't use it.
void TestEditors::storageErrorKeepsWindowOpen()
{
    QVERIFY(t->locate(1));
    const QStringList before = stored(1);
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [&dialogs, before](TForm_nonenEdit* e) {
        // The edit has to begin before the row is deleted: the cursor then holds a record that the
        // save can no longer find.
        retype(e->DBEdit2, QStringLiteral("GONE"));
        // The row goes behind the cursor's back.
        db::Database::instance().execRaw(QStringLiteral("DELETE FROM nomen_db.nomen WHERE Id=1"));
        click(e->Button2);
        QCOMPARE(dialogs.messages().size(), 1);
        // Only the part that names the record is compared, not the whole wording.
        QVERIFY2(dialogs.messages().first().contains(QStringLiteral("Id=1")),
                 qPrintable(dialogs.messages().first()));
        QVERIFY(e->isVisible());
        QCOMPARE(e->Table1->state(), db::Table::State::Edit);
        QCOMPARE(e->DBEdit2->text(), QStringLiteral("GONE"));
        click(e->Button3);
        QVERIFY(!e->isVisible());
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(stored(1), QStringList{QStringLiteral("<none>")});
}

// The list editor opens on top of the item editor. Saving there must refill the suggestions at
// once, without altering the value of the current record.
void TestEditors::listButtonReloadsSuggestions()
{
    QVERIFY(t->locate(2));
    test::ModalScript modal;
    modal.on(Form_nonenEdit, [&modal](TForm_nonenEdit* e) {
        // Registered from inside the outer handler and before the click, since the click doesn't
        // return until the list editor has closed.
        modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
            QCOMPARE(s->lines(), (QStringList{QStringLiteral("Россия"), QStringLiteral("Китай")}));
            // The file ends with a line break, so text typed at the very end becomes a third line
            // of its own and doesn't extend "Китай".
            s->Memo1->moveCursor(QTextCursor::End);
            test::typeText(s->Memo1, QStringLiteral("Италия"));
            click(s->Button1);
        });
        click(e->Button1);
        QCOMPARE(test::comboItems(e->DBComboBox1),
                 (QStringList{QStringLiteral("Россия"), QStringLiteral("Китай"),
                              QStringLiteral("Италия")}));
        QCOMPARE(e->DBComboBox1->currentText(), QStringLiteral("Китай")); // the field stays
        click(e->Button3);
    });
    Form_nonenEdit->showModal();
    VERIFY_MODAL(modal);
    QCOMPARE(
        data_->readCp1251(QStringLiteral("strani.txt")),
        (QStringList{QStringLiteral("Россия"), QStringLiteral("Китай"), QStringLiteral("Италия")}));
}

// Opens a list, adds a line and saves. The empty line in the middle must survive, and the file
// must be the old bytes followed by the new line with its CR LF.
void TestEditors::listRoundTrip()
{
    const QByteArray original = cp1251(QStringLiteral("Бухгалтерия\r\n\r\nСклад №1\r\n"));
    data_->writeFile(QStringLiteral("offices.txt"), original);
    QComboBox combo;
    combo.setEditable(true);
    // A text that isn't in the list, to show that refilling the box leaves what the user has typed
    // there.
    combo.setEditText(QStringLiteral("кабинет"));
    test::ModalScript modal;
    modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
        QCOMPARE(s->windowTitle(), QStringLiteral("редактор списка"));
        QCOMPARE(s->lines(), (QStringList{QStringLiteral("Бухгалтерия"), QString(),
                                          QStringLiteral("Склад №1")}));
        s->Memo1->moveCursor(QTextCursor::End);
        test::typeText(s->Memo1, QStringLiteral("Цех «Ё»"));
        click(s->Button1);
        // Label_modal tells how the window was left: "OK" after a save, empty after a cancel.
        QCOMPARE(s->Label_modal->text(), QStringLiteral("OK"));
    });
    catalogue::EditListFile(QStringLiteral("offices.txt"), &combo);
    VERIFY_MODAL(modal);
    QFile f(data_->path(QStringLiteral("offices.txt")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original + cp1251(QStringLiteral("Цех «Ё»\r\n")));
    QCOMPARE(test::comboItems(&combo), (QStringList{QStringLiteral("Бухгалтерия"), QString(),
                                         QStringLiteral("Склад №1"), QStringLiteral("Цех «Ё»")}));
    QCOMPARE(combo.currentText(), QStringLiteral("кабинет"));
}

// The grids' order: signs and digits, Latin, then Cyrillic, letter case ignored.
void TestEditors::sortAndCancel()
{
    // Eleven lines: the result is checked as 4 with a fixed place, two pairs that differ in case
    // only, and the last 3.
    const QByteArray original = cp1251(
        QStringLiteral("б\r\nА\r\nа\r\n\r\nБ\r\nяблоко\r\nЁж\r\nZeta\r\nель\r\nalpha\r\n7 дней\r\n"));
    data_->writeFile(QStringLiteral("typ.txt"), original);
    QComboBox combo;
    combo.addItems({QStringLiteral("старое")});
    test::ModalScript modal;
    modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
        click(s->Button3);
        const QStringList l = s->lines();
        QCOMPARE(l.size(), 11);
        QCOMPARE(l.mid(0, 4), (QStringList{QString(), QStringLiteral("7 дней"), QStringLiteral("alpha"),
                                           QStringLiteral("Zeta")}));
        // With letter case ignored the two are equal, so either may come first. The set accepts
        // both orders but still fails if one of them is lost or doubled.
        QCOMPARE((QSet<QString>{l.at(4), l.at(5)}),
                 (QSet<QString>{QStringLiteral("а"), QStringLiteral("А")}));
        QCOMPARE((QSet<QString>{l.at(6), l.at(7)}),
                 (QSet<QString>{QStringLiteral("б"), QStringLiteral("Б")}));
        // Ё sorts as Е, by the letters that follow.
        QCOMPARE(l.mid(8), (QStringList{QStringLiteral("Ёж"), QStringLiteral("ель"),
                                        QStringLiteral("яблоко")}));
        // Sorting changes the memo alone; after a cancel the file keeps its old order and the
        // combo box its old items.
        click(s->Button2);
        QCOMPARE(s->Label_modal->text(), QString());
    });
    catalogue::EditListFile(QStringLiteral("typ.txt"), &combo);
    VERIFY_MODAL(modal);
    QFile f(data_->path(QStringLiteral("typ.txt")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original);
    QCOMPARE(test::comboItems(&combo), QStringList{QStringLiteral("старое")});
}

// When the file doesn't exist, the editor shows what its memo held from the previous use, and
// saving creates the file. The first call, on another missing file, serves just to put a known
// line into the memo.
void TestEditors::missingFileKeepsMemo()
{
    QFile::remove(data_->path(QStringLiteral("ot.txt")));
    QComboBox combo;
    test::ModalScript modal;
    modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
        s->setLines({QStringLiteral("Поставщик")});
        click(s->Button2);
    });
    catalogue::EditListFile(QStringLiteral("nothing.txt"), &combo); // leaves its text in the memo
    QStringList shown;
    modal.on(Form_spisok_edit, [&shown](TForm_spisok_edit* s) {
        shown = s->lines();
        click(s->Button1);
    });
    catalogue::EditListFile(QStringLiteral("ot.txt"), &combo);
    VERIFY_MODAL(modal);
    QCOMPARE(shown, QStringList{QStringLiteral("Поставщик")});
    QCOMPARE(data_->readCp1251(QStringLiteral("ot.txt")), shown);
    QCOMPARE(test::comboItems(&combo), shown);
}

// A list with no text is written as a file of 0 bytes, not as a single line break, which would
// read back as one empty item. The combo box is emptied with it.
void TestEditors::emptySave()
{
    data_->writeFile(QStringLiteral("page.txt"), cp1251(QStringLiteral("окна\r\n")));
    QComboBox combo;
    combo.addItems({QStringLiteral("окна")});
    test::ModalScript modal;
    modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
        s->Memo1->selectAll();
        QTest::keyClick(s->Memo1, Qt::Key_Delete);
        click(s->Button1);
    });
    catalogue::EditListFile(QStringLiteral("page.txt"), &combo);
    VERIFY_MODAL(modal);
    QCOMPARE(QFileInfo(data_->path(QStringLiteral("page.txt"))).size(), 0);
    QCOMPARE(combo.count(), 0);
}

void TestEditors::unwritableFile()
{
    // A directory where the file should be: it can be neither read nor written.
    QVERIFY(QDir(data_->path(QString())).mkpath(QStringLiteral("locked.txt")));
    QComboBox combo;
    combo.addItems({QStringLiteral("прежний")});
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
        // Nothing could be read, so the memo is given a known text before the save is tried.
        s->setLines({QStringLiteral("новый")});
        click(s->Button1);
    });
    catalogue::EditListFile(QStringLiteral("locked.txt"), &combo);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // One message for the whole visit: the failed read is silent, the failed write is reported.
    QCOMPARE(dialogs.messages().size(), 1);
    // The reason that follows the file name is left open; only the beginning is fixed.
    QVERIFY2(dialogs.messages().first().startsWith(
                 QStringLiteral("Не удалось записать список \"locked.txt\"")),
             qPrintable(dialogs.messages().first()));
    QCOMPARE(test::comboItems(&combo), QStringList{QStringLiteral("прежний")});
}

// A list file the user made read-only: root could replace it, but it stays byte for
// byte, the user is told, and the combo box keeps its list.
void TestEditors::readOnlyListFile()
{
    const QString path = data_->path(QStringLiteral("ro.txt"));
    {
        // The inner block closes the file, so its contents are on disk before the permissions
        // change and the editor reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xcf\xf0\xe5\xe6\xed\xe8\xe9\r\n"); // "Прежний" in code page 1251
    }
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QComboBox combo;
    combo.addItems({QStringLiteral("старый список")});
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
        QCOMPARE(s->lines(), QStringList{QStringLiteral("Прежний")});
        s->setLines({QStringLiteral("новый")});
        click(s->Button1);
    });
    catalogue::EditListFile(QStringLiteral("ro.txt"), &combo);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(),
             QStringList{QStringLiteral("Не удалось записать список \"ro.txt\":\nфайл защищён от записи")});
    QCOMPARE(test::comboItems(&combo), QStringList{QStringLiteral("старый список")});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("\xcf\xf0\xe5\xe6\xed\xe8\xe9\r\n"));
    // No write permission may have appeared: a file replaced by a new one could have the right
    // bytes and still have lost its protection.
    QCOMPARE(f.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

// "Côte" would be written as "C?te" and offered so: "записать" refuses, naming the
// line and the character, leaves the window open on it, and the file stays.
void TestEditors::characterOutsideCodePageRefused()
{
    const QByteArray original = cp1251(QStringLiteral("Россия\r\n\r\nКитай\r\n"));
    data_->writeFile(QStringLiteral("strani.txt"), original);
    QComboBox combo;
    combo.addItems({QStringLiteral("прежний")});
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal.on(Form_spisok_edit, [&dialogs](TForm_spisok_edit* s) {
        s->Memo1->moveCursor(QTextCursor::End);
        test::typeText(s->Memo1, QStringLiteral("Франция"));
        QTest::keyClick(s->Memo1, Qt::Key_Return);
        test::typeText(s->Memo1, QStringLiteral("Côte d’Ivoire"));
        click(s->Button1);
        QCOMPARE(dialogs.messages(),
                 QStringList{QStringLiteral("Список не записан и остался прежним:\n"
                                            "строка 5: символ «ô» (U+00F4) не записывается в кодировке "
                                            "списков (Windows-1251).\nЗамените или удалите этот символ.")});
        QVERIFY(s->isVisible());
        QCOMPARE(s->Label_modal->text(), QString());
        QCOMPARE(s->Memo1->textCursor().selectedText(), QStringLiteral("ô"));
        // Blocks count from 0, so block 4 is the line that the message calls 5.
        QCOMPARE(s->Memo1->textCursor().block().blockNumber(), 4);
        click(s->Button2);
    });
    catalogue::EditListFile(QStringLiteral("strani.txt"), &combo);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QFile f(data_->path(QStringLiteral("strani.txt")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original);
    QCOMPARE(test::comboItems(&combo), QStringList{QStringLiteral("прежний")});
}

// The title bar offers only a close box, and a close box that a window manager draws
// anyway closes as "отмена": nothing is written, the combo box keeps its list.
// Escape does not close it, as no window of the program.
void TestEditors::closeBoxActsAsCancel()
{
    TForm_spisok_edit* s = Form_spisok_edit;
    QVERIFY(s->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(s->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    const QByteArray original = cp1251(QStringLiteral("Бухгалтерия\r\n"));
    data_->writeFile(QStringLiteral("offices.txt"), original);
    // Without this the check on showing would pass merely because the label happened to be empty.
    // A leftover "OK" would also make a closed window look like a saved one.
    s->Label_modal->setText(QStringLiteral("OK")); // left from an earlier use
    QComboBox combo;
    combo.addItems({QStringLiteral("прежний")});
    test::ModalScript modal;
    modal.on(s, [](TForm_spisok_edit* w) {
        QCOMPARE(w->Label_modal->text(), QString()); // emptied on showing
        // The memo is changed first, so that a close which saved would show in the file and in the
        // combo box.
        w->setLines({QStringLiteral("новый")});
        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY(w->isVisible());
        // What the window manager sends for its close box.
        QVERIFY(w->windowHandle());
        QCloseEvent close;
        // Sent to the native window and not through closeWindow(), so it takes the path of a close
        // request from the platform.
        QCoreApplication::sendEvent(w->windowHandle(), &close);
        QVERIFY(!w->isVisible());
        QCOMPARE(w->Label_modal->text(), QString());
    });
    catalogue::EditListFile(QStringLiteral("offices.txt"), &combo);
    VERIFY_MODAL(modal);
    QFile f(data_->path(QStringLiteral("offices.txt")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original);
    QCOMPARE(test::comboItems(&combo), QStringList{QStringLiteral("прежний")});
}

// Supplies main with a QApplication. The moc file is included below because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_MAIN(TestEditors)
#include "test_editors.moc"
