// Controls bound to a field of a table cursor: they follow the cursor, the user's
// first change starts the edit, the text reaches the field on focus loss and by
// commitAll() before a post, a float field refuses a non-number; the read-only
// memo follows a query's current row.
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dbcontrols.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/keys.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <functional>

using State = db::Table::State;

class TestDbControls : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void editFollowsCursorAndWritesOnFocusLoss();
    void hiddenWindowCatchesUpWhenShown_data();
    void hiddenWindowCatchesUpWhenShown();
    void floatFieldRefusesNonNumber();
    void comboKeepsTextAcrossSuggestionsAndStartsEdit();
    void memoAndTextFollowTheCursor();
    void cancelShowsStoredValuesAgain();
    void memoBoundToQueryFollowsCurrentRow();
    void datePickerTabLeavesArrowsWalkTheDate();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<db::Table> table_;
    std::unique_ptr<QWidget> window_;
};

void TestDbControls::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    support::pinRussianLocale();
    QCOMPARE(support::makeTables(dir_->path()), QString());
    support::mustExec(dir_->filePath(QStringLiteral("nomen.DB")),
                     {QStringLiteral("INSERT INTO nomen (Artikul, Name, Min_ost, Notes, Strana) VALUES "
                                     "('A-1', 'стекло', 2.5, 'первая', 'RU'), "
                                     "('B-2', 'клей', NULL, NULL, 'DE')")});
    support::useDirectory(dir_->path());
    table_ = std::make_unique<db::Table>(QStringLiteral("nomen"), false);
    table_->open();
    window_ = std::make_unique<QWidget>();
    window_->setLayout(new QVBoxLayout);
}

void TestDbControls::cleanup()
{
    window_.reset();
    table_.reset();
    db::Database::instance().closeAll();
    dir_.reset();
}

void TestDbControls::editFollowsCursorAndWritesOnFocusLoss()
{
    auto* edit = new ui::DBEdit(window_.get());
    auto* other = new QLineEdit(window_.get());
    window_->layout()->addWidget(edit);
    window_->layout()->addWidget(other);
    edit->bind(table_.get(), QStringLiteral("artikul")); // any letter case
    window_->show();
    QApplication::setActiveWindow(window_.get());
    QCOMPARE(edit->text(), QStringLiteral("A-1"));
    table_->next();
    QCOMPARE(edit->text(), QStringLiteral("B-2"));

    edit->setFocus();
    QCOMPARE(table_->state(), State::Browse);
    QTest::keyClick(edit, Qt::Key_End);
    QCOMPARE(table_->state(), State::Browse); // moving the caret changes nothing
    test::typeText(edit, QStringLiteral("ж"));
    QCOMPARE(table_->state(), State::Edit); // the first change
    QCOMPARE(table_->asString(QStringLiteral("Artikul")), QStringLiteral("B-2")); // not yet
    other->setFocus();
    QVERIFY(!edit->hasFocus());
    QCOMPARE(table_->asString(QStringLiteral("Artikul")), QStringLiteral("B-2ж"));
    table_->post();
    QCOMPARE(table_->asString(QStringLiteral("Artikul")), QStringLiteral("B-2ж"));

    // Text typed with the focus still in the box reaches the field by commitAll().
    edit->setFocus();
    edit->selectAll();
    test::typeText(edit, QStringLiteral("C-3"));
    QVERIFY(ui::commitAll(*table_));
    table_->post();
    table_->first();
    table_->last();
    QCOMPARE(edit->text(), QStringLiteral("C-3"));

    // Appending shows the empty record; what is typed goes into it.
    table_->append();
    QCOMPARE(edit->text(), QString());
    edit->setFocus();
    test::typeText(edit, QStringLiteral("NEW"));
    QCOMPARE(table_->state(), State::Insert);
    QVERIFY(ui::commitAll(*table_));
    table_->post();
    QCOMPARE(table_->recordCount(), 3);
    QCOMPARE(table_->asString(QStringLiteral("Artikul")), QStringLiteral("NEW"));
}

void TestDbControls::hiddenWindowCatchesUpWhenShown_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* k : {"edit", "combo", "memo", "text"})
        QTest::newRow(k) << QString::fromLatin1(k);
}

// Every kind of bound control, the read-only text included, shows the record under
// the cursor when its window shows, not the one it showed when it was hidden.
void TestDbControls::hiddenWindowCatchesUpWhenShown()
{
    QFETCH(QString, kind);
    QWidget* w = nullptr;
    std::function<QString()> shown;
    const QString field = QStringLiteral("Artikul");
    if (kind == "edit") {
        auto* c = new ui::DBEdit(window_.get());
        c->bind(table_.get(), field);
        shown = [c] { return c->text(); };
        w = c;
    } else if (kind == "combo") {
        auto* c = new ui::DBComboBox(window_.get());
        c->bind(table_.get(), field);
        shown = [c] { return c->currentText(); };
        w = c;
    } else if (kind == "memo") {
        auto* c = new ui::DBMemo(window_.get());
        c->bind(table_.get(), field);
        shown = [c] { return c->toPlainText(); };
        w = c;
    } else {
        auto* c = new ui::DBText(window_.get());
        c->bind(table_.get(), field);
        shown = [c] { return c->text(); };
        w = c;
    }
    QVERIFY(w);
    window_->show();
    QCOMPARE(shown(), QStringLiteral("A-1"));
    window_->hide();
    table_->next();
    QCOMPARE(shown(), QStringLiteral("A-1")); // not followed while hidden
    window_->show();
    QCOMPARE(shown(), QStringLiteral("B-2"));
    window_->hide();
    table_->first();
    window_->show();
    QCOMPARE(shown(), QStringLiteral("A-1"));
}

void TestDbControls::floatFieldRefusesNonNumber()
{
    test::DialogScript dialogs;
    auto* edit = new ui::DBEdit(window_.get());
    edit->bind(table_.get(), QStringLiteral("Min_ost"));
    QCOMPARE(edit->text(), QStringLiteral("2,5"));

    struct Case { const char* typed; bool accepted; QVariant stored; };
    const Case cases[] = {
        {"abc", false, 2.5},
        {"1.5", false, 2.5}, // the Russian locale reads a comma
        {"1,25", true, 1.25},
        {"x", true, QVariant()}, // typed, then rubbed out: the field is emptied
    };
    for (const Case& c : cases) {
        dialogs.clear();
        edit->setText(QString());
        edit->setFocus();
        test::typeText(edit, QString::fromUtf8(c.typed));
        const bool rubOut = !c.stored.isValid();
        if (rubOut)
            QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(ui::commitAll(*table_), c.accepted);
        QCOMPARE(dialogs.messages().size(), c.accepted ? 0 : 1);
        if (!c.accepted)
            QVERIFY2(dialogs.messages().at(0).contains(QString::fromUtf8(c.typed)),
                     qPrintable(dialogs.messages().at(0)));
        QCOMPARE(table_->value(QStringLiteral("Min_ost")), c.stored);
        if (!c.accepted)
            table_->cancel();
        else
            table_->post();
    }
    VERIFY_DIALOGS(dialogs);
}

void TestDbControls::comboKeepsTextAcrossSuggestionsAndStartsEdit()
{
    auto* combo = new ui::DBComboBox(window_.get());
    window_->show(); // controls of a hidden window only catch up when it shows
    combo->bind(table_.get(), QStringLiteral("Strana"));
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->currentText(), QStringLiteral("RU"));

    combo->setSuggestions({QStringLiteral("Китай"), QStringLiteral("Россия")});
    QCOMPARE(combo->currentText(), QStringLiteral("RU"));
    QCOMPARE(combo->count(), 2);
    QCOMPARE(table_->state(), State::Browse); // loading suggestions is no user change

    // Choosing a suggestion is a user change.
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    QCOMPARE(table_->state(), State::Edit);
    QVERIFY(ui::commitAll(*table_));
    table_->post();
    QCOMPARE(table_->asString(QStringLiteral("Strana")), QStringLiteral("Россия"));

    // Moving to another record shows its value, keeping the suggestions.
    table_->next();
    QCOMPARE(combo->currentText(), QStringLiteral("DE"));
    QCOMPARE(combo->count(), 2);
}

void TestDbControls::memoAndTextFollowTheCursor()
{
    auto* memo = new ui::DBMemo(window_.get());
    auto* text = new ui::DBText(window_.get());
    window_->show();
    memo->bind(table_.get(), QStringLiteral("Notes"));
    text->bind(table_.get(), QStringLiteral("Name"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("первая"));
    QCOMPARE(text->text(), QStringLiteral("стекло"));

    table_->next();
    QCOMPARE(memo->toPlainText(), QString());
    QCOMPARE(text->text(), QStringLiteral("клей"));

    // A field set by the program shows at once.
    table_->edit();
    table_->setString(QStringLiteral("Name"), QStringLiteral("клей ПВА"));
    QCOMPARE(text->text(), QStringLiteral("клей ПВА"));

    memo->setFocus();
    memo->insertPlainText(QStringLiteral("строка 1\nстрока 2"));
    QVERIFY(ui::commitAll(*table_));
    table_->post();
    QCOMPARE(table_->asString(QStringLiteral("Notes")), QStringLiteral("строка 1\nстрока 2"));
}

void TestDbControls::cancelShowsStoredValuesAgain()
{
    auto* edit = new ui::DBEdit(window_.get());
    window_->show();
    edit->bind(table_.get(), QStringLiteral("Name"));
    edit->setFocus();
    edit->selectAll();
    test::typeText(edit, QStringLiteral("испорчено"));
    QCOMPARE(table_->state(), State::Edit);
    table_->cancel();
    QCOMPARE(edit->text(), QStringLiteral("стекло"));
    // Nothing is pending after the cancel: commitAll writes nothing.
    QVERIFY(ui::commitAll(*table_));
    QCOMPARE(table_->state(), State::Browse);

    // A closed cursor shows nothing.
    table_->close();
    QCOMPARE(edit->text(), QString());
}

void TestDbControls::memoBoundToQueryFollowsCurrentRow()
{
    table_->close();
    db::Query q;
    q.setSql({QStringLiteral("select * from nomen order by Id")});
    ui::DBMemo memo;
    memo.bind(&q, QStringLiteral("notes"));
    QVERIFY(memo.isReadOnly());
    q.open();
    QCOMPARE(memo.toPlainText(), QStringLiteral("первая"));
    q.next();
    QCOMPARE(memo.toPlainText(), QString());
    q.first();
    QCOMPARE(memo.toPlainText(), QStringLiteral("первая"));
    q.close();
    QCOMPARE(memo.toPlainText(), QString());
}

// Tab and Shift+Tab go to the neighbouring boxes; the arrows still walk day, month
// and year inside the picker.
void TestDbControls::datePickerTabLeavesArrowsWalkTheDate()
{
    auto* before = new QLineEdit(window_.get());
    auto* picker = new ui::DatePicker(QDate(2003, 8, 1), window_.get());
    auto* after = new QLineEdit(window_.get());
    for (QWidget* w : {static_cast<QWidget*>(before), static_cast<QWidget*>(picker),
                       static_cast<QWidget*>(after)})
        window_->layout()->addWidget(w);
    picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    window_->show();
    QApplication::setActiveWindow(window_.get());

    picker->setFocus(Qt::TabFocusReason);
    picker->setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(picker, Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(picker->currentSection(), QDateTimeEdit::MonthSection);
    QVERIFY(picker->hasFocus());
    QTest::keyClick(picker, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);

    picker->setFocus(Qt::TabFocusReason);
    picker->setCurrentSection(QDateTimeEdit::MonthSection);
    QTest::keyClick(picker, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), before);
    QCOMPARE(picker->date(), QDate(2003, 8, 1));
}

QTEST_MAIN(TestDbControls)
#include "test_dbcontrols.moc"
