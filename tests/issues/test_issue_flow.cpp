// From the main window: an issue of 10 and a report of 4 leave the office holding 6;
// a report of the other 6 brings it to 0, and the row goes when zeros are hidden.
#include "issues_fixture.h"

#include "app/f1.h"
#include "balances/office_bal.h"
#include "issues/rashodniki5.h"
#include "platform/ui/dbgrid.h"
#include "support/keys.h"
#include "support/modal_script.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>

using namespace issuesfix;

namespace {

auto fillAndSave(const QString& quantity, const QString& office)
{
    return [quantity, office](TForm_rashod_edit* w) {
        activate(w);
        QLineEdit* box = w->Edit_kol->isVisible() ? w->Edit_kol : w->DBEdit5;
        box->setFocus(Qt::MouseFocusReason);
        box->selectAll();
        test::typeText(box, quantity);
        w->DBComboBox2->setFocus(Qt::MouseFocusReason);
        test::typeText(w->DBComboBox2, office);
        w->Button_zapisat->click();
    };
}

// One document added from the main window through the issue list's menu.
void addFromMainWindow(test::ModalScript& modal, test::DialogScript& dialogs, bool report,
                       const QString& quantity)
{
    dialogs.answer(ui::dlg::Cancel); // no further document
    modal.on(Form_rashodniki, [report](TForm_rashodniki* w) {
        (report ? w->N_add_otchet : w->N_add_rashod)->trigger();
        w->N6->trigger(); // "выход"
    });
    modal.on(Form_nomen, pickRow(0));
    modal.on(Form_rashod_edit, fillAndSave(quantity, "ОФИС1"));
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
}

// The office balances as the window shows them: "office|artikul|name|sum" per row.
QStringList balances()
{
    QStringList rows;
    ui::DBGrid* g = Form_office_bal->DBGrid1;
    for (int r = 0; r < g->model()->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < g->columnCount(); ++c)
            cells << g->cellText(r, c);
        rows << cells.join('|');
    }
    return rows;
}

// Shows the office balances from the main window afresh.
void showBalances()
{
    Form_office_bal->close();
    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
}

} // namespace

class TestIssueFlow : public QObject {
    Q_OBJECT
    support::DataDir dir_;

private slots:
    void initTestCase()
    {
        QVERIFY(start(dir_));
        reset();
    }
    void cleanupTestCase() { stop(); }
    void issueReportAndOfficeBalance();
};

void TestIssueFlow::issueReportAndOfficeBalance()
{
    test::DialogScript dialogs;
    test::ModalScript modal;
    addFromMainWindow(modal, dialogs, false, "10");
    addFromMainWindow(modal, dialogs, true, "4");
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(stock(1).toDouble(), 0.0); // the issue left the store; the report did not touch it
    QCOMPARE(Form_rashodniki->Query1->recordCount(), 2);

    showBalances();
    QVERIFY(Form_office_bal->isVisible());
    if (Form_office_bal->CheckBox1->isChecked())
        Form_office_bal->CheckBox1->click(); // sum every document type
    QCOMPARE(balances(), QStringList{"ОФИС1|A1|стекло|6"});

    addFromMainWindow(modal, dialogs, true, "6");
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(stock(1).toDouble(), 0.0);
    showBalances();
    QCOMPARE(balances(), QStringList{"ОФИС1|A1|стекло|0"});
    Form_office_bal->N_show_nul->trigger(); // "показывать нули" off
    QCOMPARE(balances(), QStringList());
    VERIFY_DIALOGS(dialogs);
}

QTEST_MAIN(TestIssueFlow)
#include "test_issue_flow.moc"
