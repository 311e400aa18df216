// Every window as a keyboard or screen-reader user meets it, on a demo directory:
// Tab and Shift+Tab leave every memo and date picker, and every label is read as
// the text it shows.
#include "app/startup.h"
#include "catalogue/nomen.h"
#include "lists/listwindow.h"
#include "platform/ui/form.h"
#include "support/accessible.h"
#include "support/datadir.h"
#include "support/every_form.h"
#include "support/dialog_script.h"
#include "support/modal_script.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <memory>

namespace {

bool inside(QWidget* w, QWidget* box)
{
    return w && (w == box || box->isAncestorOf(w));
}

QString textOf(QWidget* w)
{
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    if (auto* t = qobject_cast<QTextEdit*>(w))
        return t->toPlainText();
    if (auto* d = qobject_cast<QDateTimeEdit*>(w))
        return d->text();
    return {};
}

} // namespace

class TestEveryWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DemoForms> forms_;

private slots:
    void initTestCase()
    {
        forms_ = std::make_unique<support::DemoForms>(QStringLiteral(MERVANO_INIT_BIN));
    }
    void cleanupTestCase() { forms_.reset(); }
    void tabLeavesMemosAndDatePickers();
    void labelsAreReadAsTheyShow();
};

void TestEveryWindow::tabLeavesMemosAndDatePickers()
{
    QStringList failures, tried;
    support::forEachForm([&](ui::Form* form) {
        // The date filters are reachable only with "отбор по дате" on.
        QList<QCheckBox*> dateChecks;
        for (QCheckBox* c : form->findChildren<QCheckBox*>())
            if (c->text() == QStringLiteral("отбор по дате") && !c->isChecked())
                dateChecks << c;
        for (QCheckBox* c : dateChecks)
            c->setChecked(true);
        // and the second date only in the range mode.
        QList<QPair<QComboBox*, int>> modes;
        for (QComboBox* c : form->findChildren<QComboBox*>())
            if (const int range = c->findText(QStringLiteral("С -ПО")); range >= 0) {
                modes.append({c, c->currentIndex()});
                c->setCurrentIndex(range);
            }
        for (QWidget* box : form->findChildren<QWidget*>()) {
            if (!qobject_cast<QPlainTextEdit*>(box) && !qobject_cast<QTextEdit*>(box)
                && !qobject_cast<QDateTimeEdit*>(box))
                continue;
            if (!box->isVisibleTo(form) || !box->isEnabled())
                continue;
            tried << support::controlName(box);
            const QString before = textOf(box);
            for (bool back : {false, true}) {
                box->setFocus(Qt::TabFocusReason);
                if (!inside(QApplication::focusWidget(), box)) {
                    failures << support::controlName(box) + QStringLiteral(": takes no focus");
                    break;
                }
                if (back)
                    QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
                else
                    QTest::keyClick(box, Qt::Key_Tab);
                if (inside(QApplication::focusWidget(), box))
                    failures << support::controlName(box)
                                    + (back ? QStringLiteral(": Shift+Tab stays")
                                            : QStringLiteral(": Tab stays"));
            }
            if (textOf(box) != before)
                failures << support::controlName(box) + QStringLiteral(": Tab changed the text");
        }
        for (const auto& [c, i] : modes)
            c->setCurrentIndex(i);
        for (QCheckBox* c : dateChecks)
            c->setChecked(false);
    });
    // Both editors' and both lists' date pickers, the turnover statement's, the
    // item card's and the change journal's periods, and the notes of every window.
    QCOMPARE(tried.filter(QRegularExpression(QStringLiteral("Date(Time)?Picker"))).size(), 12);
    QVERIFY2(tried.filter(QStringLiteral("Memo")).size() >= 8, qPrintable(tried.join(u' ')));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
}

void TestEveryWindow::labelsAreReadAsTheyShow()
{
    QStringList failures;
    int labels = 0;
    support::forEachForm([&](ui::Form* form) {
        for (QLabel* l : form->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(form) || l->text().isEmpty())
                continue;
            ++labels;
            const QString read = test::accessibleName(l);
            if (read != l->text())
                failures << QStringLiteral("%1 shows «%2», is read «%3»")
                                .arg(support::controlName(l), l->text(), read);
        }
    });
    QVERIFY2(labels > 30, qPrintable(QString::number(labels)));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));

    // The item list's row counter is read with its number.
    Form_nomen->show();
    auto* counter = Form_nomen->findChild<QLabel*>(QStringLiteral("Label_recodcount"));
    QVERIFY(counter);
    // On a busy machine the count may finish off the interface thread, a moment later.
    QTRY_VERIFY2_WITH_TIMEOUT(counter->text().contains(QRegularExpression(QStringLiteral("\\d"))),
                              qPrintable(counter->text()), 10000);
    QCOMPARE(test::accessibleName(counter), counter->text());
    Form_nomen->hide();
}

QTEST_MAIN(TestEveryWindow)
#include "test_every_window.moc"
