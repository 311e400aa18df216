// Every window as an accessibility tool drives it, on a demo directory: the actions
// a control publishes do what the mouse does, and every control is published under
// its own name, a combo box with its label as name and its text as value.
#include "app/startup.h"
#include "catalogue/nomenEdit.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/form.h"
#include "support/datadir.h"
#include "support/every_form.h"
#include "support/dialog_script.h"
#include "support/modal_script.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>

#include <functional>
#include <memory>

namespace {

// One line each, whole: a long list would be cut in the failure message.
#define VERIFY_NO_FAILURES(failures)                                                               \
    do {                                                                                           \
        for (const QString& f : failures)                                                          \
            qWarning().noquote() << f;                                                             \
        QVERIFY2(failures.isEmpty(), "the controls listed above");                                 \
    } while (0)

QAccessibleInterface* accessible(QWidget* w)
{
    return QAccessible::queryAccessibleInterface(w);
}

// What the user sees of a window that a button may change: which controls show, which
// can be used, which are ticked.
QStringList looks(QWidget* form)
{
    QStringList out;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        QString s = support::controlName(w);
        s += w->isVisibleTo(form) ? QStringLiteral(" shown") : QStringLiteral(" hidden");
        if (!w->isEnabled())
            s += QStringLiteral(" disabled");
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
            s += b->isChecked() ? QStringLiteral(" ticked") : QStringLiteral(" unticked");
        out << s;
    }
    return out;
}

QStringList changes(const QStringList& a, const QStringList& b)
{
    QStringList out;
    for (qsizetype i = 0; i < qMax(a.size(), b.size()); ++i)
        if (a.value(i) != b.value(i))
            out << a.value(i) + QStringLiteral(" / ") + b.value(i);
    return out;
}

// Where a click ticks the box: its indicator.
QPoint indicator(QAbstractButton* b)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const bool radio = qobject_cast<QRadioButton*>(b);
    if (!radio && !qobject_cast<QCheckBox*>(b))
        return b->rect().center();
    return b->style()
        ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                         &opt, b)
        .center();
}

void click(QAbstractButton* b)
{
    QTest::mouseClick(b, Qt::LeftButton, {}, indicator(b));
}

QString plain(const QLabel* l)
{
    if (l->textFormat() == Qt::RichText
        || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))) {
        QTextDocument doc;
        doc.setHtml(l->text());
        return doc.toPlainText();
    }
    return l->text();
}

} // namespace

class TestAccessible : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DemoForms> forms_;

private slots:
    void initTestCase()
    {
        forms_ = std::make_unique<support::DemoForms>(QStringLiteral(MERVANO_INIT_BIN));
    }
    void cleanupTestCase() { forms_.reset(); }
    void toggleShowsTheExtraControls();
    void toggleDoesWhatTheMouseDoes();
    void cellToggleDoesWhatTheMouseDoes();
    void everyControlHasItsOwnName();
};

// The item editor's "доп. возможности" ticked by a screen reader's Toggle.
void TestAccessible::toggleShowsTheExtraControls()
{
    TForm_nonenEdit* w = Form_nonenEdit;
    w->show();
    QWidget* extra[] = {w->Button5, w->Button7, w->Button6, w->DBEdit1,
                        w->Label1,  w->Label6,  w->DBEdit6};
    QAccessibleActionInterface* act = accessible(w->CheckBox1)->actionInterface();
    QVERIFY(act);
    QVERIFY(act->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    for (bool on : {true, false}) {
        act->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(w->CheckBox1->isChecked(), on);
        for (QWidget* c : extra)
            QVERIFY2(c->isVisibleTo(w) == on, qPrintable(support::controlName(c)));
    }
    w->hide();
}

// Each box and radio button of every window, ticked by its published Toggle, leaves
// the window as a mouse click on it does; Space is the mouse's twin already.
void TestAccessible::toggleDoesWhatTheMouseDoes()
{
    QStringList failures, tried;
    support::forEachForm([&](ui::Form* form) {
        for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
            if (!b->isCheckable() || !b->isVisibleTo(form) || !b->isEnabled())
                continue;
            QAccessibleActionInterface* act = accessible(b)->actionInterface();
            if (!act || !act->actionNames().contains(QAccessibleActionInterface::toggleAction())) {
                failures << support::controlName(b) + QStringLiteral(": publishes no toggle");
                continue;
            }
            tried << support::controlName(b);
            // A radio button goes back through the one that was ticked before it.
            QAbstractButton* back = b;
            if (qobject_cast<QRadioButton*>(b) && !b->isChecked())
                for (QRadioButton* r : b->parentWidget()->findChildren<QRadioButton*>())
                    if (r->isChecked())
                        back = r;
            // Once there and back first: the window settles into what clicks give.
            click(b);
            click(back);
            const QStringList before = looks(form);
            click(b);
            const QStringList byMouse = looks(form);
            click(back);
            if (looks(form) != before) {
                failures << support::controlName(b) + QStringLiteral(": a second click does not undo the first: ")
                                + changes(before, looks(form)).join(u"; ");
                continue;
            }
            act->doAction(QAccessibleActionInterface::toggleAction());
            const QStringList byToggle = looks(form);
            if (byToggle != byMouse)
                failures << support::controlName(b) + QStringLiteral(": toggle differs from a click: ")
                                + changes(byMouse, byToggle).join(u"; ");
            click(back);
        }
    });
    // The editor's extra controls, both lists' date filters, the balances' type
    // condition, the card's period, the turnover statement's views and movement box.
    QVERIFY2(tried.size() >= 7, qPrintable(tried.join(u' ')));
    VERIFY_NO_FAILURES(failures);
}

// A row of every table with rows, chosen through its cell's published Toggle, is
// current as after a click on it (with Ctrl where rows can be marked, as a toggle
// adds to the marks): the notes and the editor follow the current row.
void TestAccessible::cellToggleDoesWhatTheMouseDoes()
{
    QStringList failures, tried;
    support::forEachForm([&](ui::Form* form) {
        for (QTableView* t : form->findChildren<QTableView*>()) {
            if (!t->isVisibleTo(form) || !t->model() || t->model()->rowCount() < 2)
                continue;
            int col = 0;
            while (col < t->model()->columnCount() && t->isColumnHidden(col))
                ++col;
            const auto clickRow = [&](int row, Qt::KeyboardModifiers keys = {}) {
                const QModelIndex i = t->model()->index(row, col);
                QTest::mouseClick(t->viewport(), Qt::LeftButton, keys, t->visualRect(i).center());
            };
            const Qt::KeyboardModifiers toggleKeys =
                t->selectionMode() == QAbstractItemView::SingleSelection ? Qt::NoModifier
                                                                         : Qt::ControlModifier;
            const auto state = [&] {
                QStringList rows;
                for (const QModelIndex& i : t->selectionModel()->selectedRows())
                    rows << QString::number(i.row());
                return QStringLiteral("current %1, selected %2")
                    .arg(t->currentIndex().row())
                    .arg(rows.join(u','));
            };
            QAccessibleTableInterface* table = accessible(t)->tableInterface();
            QAccessibleInterface* cell = table ? table->cellAt(1, col) : nullptr;
            QAccessibleActionInterface* act = cell ? cell->actionInterface() : nullptr;
            if (!act || !act->actionNames().contains(QAccessibleActionInterface::toggleAction()))
                continue;
            tried << support::controlName(t);
            clickRow(0);
            clickRow(1, toggleKeys);
            const QString byMouse = state();
            clickRow(0);
            act->doAction(QAccessibleActionInterface::toggleAction());
            if (state() != byMouse)
                failures << QStringLiteral("%1: a click gives %2, a toggle %3")
                                .arg(support::controlName(t), byMouse, state());
            clickRow(0);
        }
    });
    // The three lists and the balances at least.
    QVERIFY2(tried.size() >= 4, qPrintable(tried.join(u' ')));
    VERIFY_NO_FAILURES(failures);
}

// A label is read as the text it shows, nothing when it shows nothing, never the
// title of the group around it; a combo box by its label, its text as its value.
void TestAccessible::everyControlHasItsOwnName()
{
    QStringList failures;
    int combos = 0, empties = 0;
    support::forEachForm([&](ui::Form* form) {
        for (QWidget* w : form->findChildren<QWidget*>()) {
            QAccessibleInterface* a = accessible(w);
            if (!a)
                continue;
            const QString name = a->text(QAccessible::Name);
            if (auto* l = qobject_cast<QLabel*>(w)) {
                empties += l->text().isEmpty();
                if (name != plain(l))
                    failures << QStringLiteral("%1 shows «%2», is read «%3»")
                                    .arg(support::controlName(l), plain(l), name);
                continue;
            }
            auto* group = qobject_cast<QGroupBox*>(w->parentWidget());
            if (group && !group->title().isEmpty() && name == group->title()
                && w->accessibleName() != name)
                failures << QStringLiteral("%1 is read as its group «%2»")
                                .arg(support::controlName(w), group->title());
            auto* c = qobject_cast<QComboBox*>(w);
            if (!c || !c->isVisibleTo(form))
                continue;
            ++combos;
            if (c->accessibleName().isEmpty())
                failures << support::controlName(c) + QStringLiteral(": no label");
            // A box with nothing in it yet is filled for the check, then put back.
            const QString was = c->currentText();
            const QString text = was.isEmpty() && c->isEditable() ? QStringLiteral("проба") : was;
            if (c->isEditable())
                c->lineEdit()->setText(text);
            const QString readName = a->text(QAccessible::Name);
            const QString readValue = a->text(QAccessible::Value);
            if (readName != c->accessibleName() || readValue != text)
                failures << QStringLiteral("%1 «%2» = «%3»: read as «%4» = «%5»")
                                .arg(support::controlName(c), c->accessibleName(), text, readName, readValue);
            if (c->isEditable())
                c->lineEdit()->setText(was);
        }
    });
    QVERIFY2(combos >= 8, qPrintable(QString::number(combos)));
    QVERIFY2(empties > 0, "no empty label met");
    VERIFY_NO_FAILURES(failures);
}

QTEST_MAIN(TestAccessible)
#include "test_accessible.moc"
