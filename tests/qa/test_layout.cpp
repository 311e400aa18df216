// Every window as the storekeeper sees it on a demo directory: no caption of a
// button is cut, and no text of a label runs into another control. The windows are
// laid out by hand in pixels, so a longer text or a wider font shows up here.
#include "app/startup.h"
#include "backup/packerp.h"
#include "balances/office_bal.h"
#include "catalogue/nomenEdit.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/form.h"
#include "reports/oborot.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/every_form.h"
#include "support/host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The place a control takes: a label that was only moved grows to its text when shown.
QRect placeOf(QWidget* w)
{
    if (!w->testAttribute(Qt::WA_Resized))
        return QRect(w->pos(), w->sizeHint());
    return w->geometry();
}

// The extent of a label's text inside the label (left aligned, as the windows have it).
QRect textOf(QLabel* l)
{
    const QRect r = placeOf(l);
    if (l->wordWrap() || l->text().contains(QLatin1Char('\n')) || l->pixmap().isNull() == false)
        return r;
    const int w =
        l->fontMetrics().horizontalAdvance(l->text()) + 2 * l->margin() + 2 * l->frameWidth();
    const int width = std::min(w, r.width());
    if (l->alignment() & Qt::AlignRight)
        return QRect(r.right() - width + 1, r.top(), width, r.height());
    if (l->alignment() & Qt::AlignHCenter)
        return QRect(r.center().x() - width / 2, r.top(), width, r.height());
    return QRect(r.topLeft(), QSize(width, r.height()));
}

bool managed(QWidget* w)
{
    return w->parentWidget() && w->parentWidget()->layout()
           && w->parentWidget()->layout()->indexOf(w) >= 0;
}

QString nameOf(QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

// Problems of one window, as "window: control: what".
QStringList problems(ui::Form* form)
{
    QStringList out;
    const QString win = form->objectName().isEmpty()
                            ? QString::fromLatin1(form->metaObject()->className())
                            : form->objectName();
    const QList<QWidget*> all = form->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!w->isVisibleTo(form) || managed(w))
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            int need = b->fontMetrics().horizontalAdvance(b->text());
            if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b))
                need += 20; // the box or circle before the text
            else
                need += 2; // the button's frame
            if (need > placeOf(b).width())
                out << QStringLiteral("%1: %2 «%3»: caption cut (%4 of %5 px)")
                           .arg(win, nameOf(b), b->text())
                           .arg(need)
                           .arg(placeOf(b).width());
        }
        auto* l = qobject_cast<QLabel*>(w);
        if (!l || l->text().isEmpty())
            continue;
        const QRect text = textOf(l);
        for (QWidget* o : all) {
            if (o == w || o->parentWidget() != w->parentWidget() || !o->isVisibleTo(form)
                || managed(o))
                continue;
            if (!qobject_cast<QLabel*>(o) && !qobject_cast<QAbstractButton*>(o)
                && !qobject_cast<QLineEdit*>(o) && !o->inherits("QComboBox")
                && !o->inherits("QTextEdit") && !o->inherits("QPlainTextEdit"))
                continue;
            QRect other = placeOf(o);
            if (auto* ol = qobject_cast<QLabel*>(o)) {
                if (ol->text().isEmpty())
                    continue;
                other = textOf(ol);
            }
            if (text.intersects(other))
                out << QStringLiteral("%1: %2 «%3» runs into %4")
                           .arg(win, nameOf(l), l->text(), nameOf(o));
        }
    }
    return out;
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DemoForms> forms_;

private slots:
    void initTestCase()
    {
        if (support::kWindows) {
            // Qt's offscreen platform on Windows hints glyphs fully, a pixel or two
            // wider a line than the light hinting of fontconfig on Linux: the windows
            // are measured as Linux draws them, in the same face.
            QFont f = QApplication::font();
            f.setHintingPreference(QFont::PreferVerticalHinting);
            QApplication::setFont(f);
        }
        forms_ = std::make_unique<support::DemoForms>(QStringLiteral(MERVANO_INIT_BIN));
    }
    void cleanupTestCase() { forms_.reset(); }
    void noTextIsCutOrCovered();
    void officeBalanceColumnInSight();
    void enterInPasswordBoxStartsNothing();
    void rowCountersHoldTenMillion();
    void turnoverPeriodLineIsWhole();
};

void TestLayout::noTextIsCutOrCovered()
{
    // The item editor with its extra controls shown, as "доп. возможности" shows them.
    if (!Form_nonenEdit->CheckBox1->isChecked())
        Form_nonenEdit->CheckBox1->click();
    QStringList found;
    int windows = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* f = qobject_cast<ui::Form*>(top)) {
            ++windows;
            found << problems(f);
        }
    }
    QVERIFY(windows >= 12);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// The storekeeper opens the office balances to read the balance: its column must be
// in sight without scrolling sideways.
void TestLayout::officeBalanceColumnInSight()
{
    Form_office_bal->showModeless();
    QVERIFY(QTest::qWaitForWindowExposed(Form_office_bal));
    ui::DBGrid* g = Form_office_bal->DBGrid1;
    QVERIFY(g->model()->rowCount() > 0);
    const int last = g->columnCount() - 1;
    QCOMPARE(g->model()->headerData(last, Qt::Horizontal).toString(), QStringLiteral("на балансе"));
    QVERIFY2(g->columnViewportPosition(last) + g->columnWidth(last) <= g->viewport()->width(),
             qPrintable(QStringLiteral("the balance column ends at %1, the grid shows %2 px")
                            .arg(g->columnViewportPosition(last) + g->columnWidth(last))
                            .arg(g->viewport()->width())));
    Form_office_bal->close();
}

// Enter typed after the password only ends the typing: no backup or restore starts
// because a button happened to be the window's default.
void TestLayout::enterInPasswordBoxStartsNothing()
{
    test::DialogScript dialogs;
    Form_packer->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form_packer));
    Form_packer->Edit1->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Form_packer->Edit1, Qt::Key_Return);
    QVERIFY(Form_packer->isVisible());
    QCOMPARE(dialogs.requests().size(), 0);
    VERIFY_DIALOGS(dialogs);
    Form_packer->hide();
}

// Every row counter shows the whole number of a list of ten million rows, clear of
// the controls around it.
void TestLayout::rowCountersHoldTenMillion()
{
    int counters = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* f = qobject_cast<ui::Form*>(top);
        if (!f)
            continue;
        for (QLabel* l : f->findChildren<QLabel*>(QStringLiteral("Label_recodcount"))) {
            ++counters;
            const QString before = l->text();
            l->setText(QStringLiteral("выбрано строк 10000000"));
            const int need = l->fontMetrics().horizontalAdvance(l->text()) + 2 * l->margin()
                             + 2 * l->frameWidth();
            QStringList found;
            if (need > placeOf(l).width())
                found << QStringLiteral("%1: cut (%2 of %3 px)")
                             .arg(f->objectName())
                             .arg(need)
                             .arg(placeOf(l).width());
            for (const QString& p : problems(f))
                if (p.contains(QLatin1String("Label_recodcount")))
                    found << p;
            l->setText(before);
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        }
    }
    QVERIFY(counters >= 4); // items, receipts, issues and reports, turnover
}

// The line above the turnover statement says what it shows; its longest form, for a
// period without documents in either view, must be read whole.
void TestLayout::turnoverPeriodLineIsWhole()
{
    test::DialogScript dialogs;
    Form_oborot->showModeless();
    QVERIFY(QTest::qWaitForWindowExposed(Form_oborot));
    for (QRadioButton* view : {Form_oborot->RadioButton_items, Form_oborot->RadioButton_offices}) {
        view->setChecked(true);
        Form_oborot->DatePicker_from->setDate(QDate(2099, 12, 1));
        Form_oborot->DatePicker_to->setDate(QDate(2099, 12, 31));
        Form_oborot->Timer_typing->stop();
        QVERIFY(Form_oborot->N_updateClick());
        QLabel* l = Form_oborot->Label_period;
        QVERIFY(l->text().contains(QStringLiteral("документов за период нет")));
        QStringList found;
        const int need =
            l->fontMetrics().horizontalAdvance(l->text()) + 2 * l->margin() + 2 * l->frameWidth();
        if (need > placeOf(l).width())
            found << QStringLiteral("%1: cut (%2 of %3 px)")
                         .arg(l->text())
                         .arg(need)
                         .arg(placeOf(l).width());
        for (const QString& p : problems(Form_oborot))
            if (p.contains(QLatin1String("Label_period")))
                found << p;
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
    VERIFY_DIALOGS(dialogs);
    Form_oborot->hide();
}

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
