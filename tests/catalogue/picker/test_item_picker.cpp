// The item picker entry point of the editors, through the real item list: every
// way the picker can end reports the mode and the row the list stood on, and puts
// the list's own heading back.
#include "catalogue/item_picker.h"
#include "catalogue/nomen.h"
#include "catalogue/nomenEdit.h"
#include "support/datadir.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "store/tables.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/modal_script.h"

#include <QLabel>
#include <QPushButton>

#include <stdexcept>

namespace {

// PickItem() gets this text as the heading. It must differ from the list's own heading, which
// endings() checks first, or finding the old heading afterwards would prove nothing.
const QString kHelp = QStringLiteral("выберите номенклатуру\nдля ПРИХОДА");

// Row 2 is the one the tests pick. Its Ostatok is NULL so that the picked row can be seen to carry
// a null and not a zero.
QHash<QString, QStringList> sampleData()
{
    return {
        {QStringLiteral("nomen"),
         {QStringLiteral("INSERT INTO nomen (Id, Artikul, Name, Strana, Ostatok) VALUES "
                         "(1, 'A1', 'стекло', 'Россия', 5), (2, 'B2', 'краска', 'Китай', NULL)")}}};
}

} // namespace

// Runs endings() once for each data row over one pair of forms and one data directory, made in
// initTestCase(). The forms are global and reused, so each ending has to leave Form_nomen hidden
// and with its heading restored for the next.
class TestItemPicker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void endings_data();
    void endings();

private:
    std::unique_ptr<support::DataDir> data_;
};

void TestItemPicker::initTestCase()
{
    support::pinRussianLocale();
    data_ = std::make_unique<support::DataDir>(sampleData());
    Form_nomen = new TForm_nomen;
    Form_nonenEdit = new TForm_nonenEdit;
}

void TestItemPicker::cleanupTestCase()
{
    // Taken down in the reverse order of the setup: the forms first, then the table is closed, and
    // data_ is released last.
    delete Form_nonenEdit;
    delete Form_nomen;
    Form_nonenEdit = nullptr;
    Form_nomen = nullptr;
    store::nomenTable().close();
    data_.reset();
}

void TestItemPicker::endings_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("OK button") << "ok"
                               << "OK" << true;
    QTest::newRow("Enter in the grid") << "enter"
                                       << "OK" << true;
    QTest::newRow("cancel button") << "cancel"
                                   << "отмена" << false;
    // "close" matches no branch of the handler in endings(), so no button or key is used and the
    // mode stays at the "select" set on entry.
    QTest::newRow("close box") << "close"
                               << "select" << false;
    // The mode and the choice are placeholders here: endings() returns before comparing them when
    // the exception came through.
    QTest::newRow("exception") << "throw"
                               << "" << false;
}

void TestItemPicker::endings()
{
    QFETCH(QString, ending);
    QFETCH(QString, mode);
    QFETCH(bool, chosen);

    TForm_nomen* w = Form_nomen;
    // A foreign mode is set beforehand, so reading "select" inside the window shows that
    // PickItem() itself set it.
    w->Label_P->setText(QStringLiteral("edit"));
    const QString own = w->Label_help->text();
    QVERIFY(own != kHelp);
    test::DialogScript dialogs;
    test::ModalScript modal;
    QString seenHelp, seenMode;
    // Runs while the picker is open. Heading and mode are copied here because the heading is put
    // back by the time PickItem() returns. Rows count from 0, so moveTo(1) stands on Id 2.
    modal.on(w, [&](TForm_nomen* f) {
        seenHelp = f->Label_help->text();
        seenMode = f->Label_P->text();
        f->Query1->moveTo(1); // the second item
        if (ending == QLatin1String("ok"))
            f->Button_ok->click();
        else if (ending == QLatin1String("enter"))
            QTest::keyClick(f->DBGrid1, Qt::Key_Return);
        else if (ending == QLatin1String("cancel"))
            f->Button2->click();
        else if (ending == QLatin1String("throw"))
            throw std::runtime_error("inside the picker");
    });

    catalogue::ItemPick pick;
    bool thrown = false;
    try {
        pick = catalogue::PickItem(kHelp);
    } catch (const std::runtime_error&) {
        thrown = true;
        // On this path the test hides the window itself, since the same form serves all the data
        // rows.
        w->hide();
    }
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(seenHelp, kHelp);
    QCOMPARE(seenMode, QStringLiteral("select"));
    // Checked before the early return below, so the heading must be restored after an exception as
    // well.
    QCOMPARE(w->Label_help->text(), own);
    QCOMPARE(thrown, ending == QLatin1String("throw"));
    // After an exception pick was not assigned, so there is no result to compare.
    if (thrown)
        return;
    QCOMPARE(pick.mode, mode);
    QCOMPARE(pick.chosen(), chosen);
    // However it closed, the row the list stood on comes back.
    QVERIFY(pick.onRow);
    QVERIFY(pick.row.has_value());
    QCOMPARE(pick.row->id, 2);
    QCOMPARE((QStringList{pick.row->artikul, pick.row->name, pick.row->strana}),
             (QStringList{"B2", "краска", "Китай"}));
    QVERIFY(pick.row->ostatok.isNull());
    QCOMPARE(pick.error, QString());
}

QTEST_MAIN(TestItemPicker)
#include "test_item_picker.moc"
