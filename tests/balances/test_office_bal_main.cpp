// The office balances window opened from the main window, beside it: shown once,
// refreshed at each showing, emptied by the backup button's close-all.
#include "support/datadir.h"

#include "app/f1.h"
#include "app/startup.h"
#include "backup/packerp.h"
#include "balances/office_bal.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "support/dialog_script.h"
#include "support/modal_script.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Drives the real main window and the balances window over a temporary folder of tables that holds
// one item and one issue of 5. The forms and the database are process-wide, so the slots build on
// each other in declaration order: the first test raises the balance to 7, and the second expects
// that 7 after the backup has closed the query.
class TestOfficeBalMain : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Writes to the table file without going through the window's query, so an open grid keeps its
    // old figure. A failed check here returns only from this helper, not from the calling test.
    void addIssue(double kolvo)
    {
        const QString err = support::execOnFile(
            dir_.filePath("rashod.DB"),
            {QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                            "VALUES (1, 'шт', '2003-08-01', %1, 'ОФИС1', 'РАСХОД')")
                 .arg(kolvo)});
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }
    static QString balance() { return Form_office_bal->DBGrid1->cellText(0, 3); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void shownBesideTheMainWindow();
    void backupLeavesAnEmptyGridUntilRefreshed();
};

void TestOfficeBalMain::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Set before CreateForms, because QLocale::setDefault does not change QLocale objects that
    // already exist.
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    QString err = support::makeTables(dir_.path(), store::schema().tableNames());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    err = support::execOnFile(dir_.filePath("nomen.DB"),
                          {"INSERT INTO nomen (Id, Artikul, Name) VALUES (1, 'A1', 'стекло')"});
    QVERIFY2(err.isEmpty(), qPrintable(err));
    addIssue(5);
    // Both the working directory and the database must point at the temporary folder before the
    // forms are created.
    QVERIFY(QDir::setCurrent(dir_.path()));
    db::Database::instance().setDirectory(dir_.path());
    test::DialogScript dialogs;
    CreateForms();
    VERIFY_DIALOGS(dialogs);
    Form1->showModeless();
}

void TestOfficeBalMain::cleanupTestCase()
{
    // The forms go before the tables are closed, since they own queries on them.
    DestroyForms();
    db::Database::instance().closeAll();
}

void TestOfficeBalMain::shownBesideTheMainWindow()
{
    test::DialogScript dialogs;
    test::ModalScript modal; // nothing is shown modally
    // Counts query openings, which tells a refresh apart from a mere raise: 1, still 1, then 2.
    QSignalSpy opened(Form_office_bal->Query1, &db::Query::opened);
    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    QVERIFY(Form_office_bal->isVisible());
    QVERIFY(!Form_office_bal->isModal());
    QCOMPARE(opened.count(), 1);
    QCOMPARE(balance(), QStringLiteral("5"));

    // A change elsewhere is not noticed, and a second press only raises the window.
    addIssue(2);
    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(balance(), QStringLiteral("5"));

    // Shown again after closing: refreshed.
    Form_office_bal->closeWindow();
    // The refreshed sum is 5 + 2 = 7.
    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    QCOMPARE(opened.count(), 2);
    QCOMPARE(balance(), QStringLiteral("7"));
    QVERIFY(modal.shown().isEmpty());
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
}

void TestOfficeBalMain::backupLeavesAnEmptyGridUntilRefreshed()
{
    test::DialogScript dialogs;
    if (!Form_office_bal->isVisible())
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    Form_office_bal->CheckBox1->setChecked(false);
    QVERIFY(Form_office_bal->DBGrid1->model()->rowCount() > 0);

    test::ModalScript modal;
    // Registered before the click, because the packer window is shown modally while the click is
    // being handled.
    modal.on(Form_packer);
    QTest::mouseClick(Form1->Button_arhiv, Qt::LeftButton);
    VERIFY_MODAL(modal);
    QVERIFY(Form_office_bal->isVisible());
    QVERIFY(!Form_office_bal->Query1->isActive());
    // Closing the query removes the columns as well as the rows, though the window stays visible.
    QCOMPARE(Form_office_bal->DBGrid1->columnCount(), 0);
    QCOMPARE(Form_office_bal->DBGrid1->model()->rowCount(), 0);

    Form_office_bal->N_update->trigger();
    QVERIFY(Form_office_bal->Query1->isActive());
    QCOMPARE(balance(), QStringLiteral("7"));
    VERIFY_DIALOGS(dialogs);
    Form_office_bal->closeWindow();
}

QTEST_MAIN(TestOfficeBalMain)
#include "test_office_bal_main.moc"
