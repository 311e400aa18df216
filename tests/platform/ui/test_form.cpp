// The window base: modal show through the seam and for real, modeless show,
// hooks, refused closes, Escape and placement.
#include "platform/ui/form.h"
#include "support/modal_script.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {
// A form that counts its show and close hooks and can refuse to close, so a test can tell a
// refused attempt from a finished one. The counters run over the object's whole life, not per
// show.
class Probe : public ui::Form {
    Q_OBJECT
public:
    Probe()
    {
        resize(300, 200);
        ok = ui::named(new QPushButton(QStringLiteral("ОК"), this), "Button_ok",
                       QStringLiteral("ОК"));
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
    // Owned by the form as its Qt parent, so it is never deleted here.
    QPushButton* ok;
    int shows = 0;
    int closes = 0;
    // Handed back by canClose() at each call, so a step can change it while the window is still
    // open.
    bool allowClose = true;

protected:
    void formShow() override { ++shows; }
    void formClose() override { ++closes; }
    bool canClose() override { return allowClose; }
};
} // namespace

// The modal tests queue steps on a ModalScript, and showModal() runs the matching step while the
// window is shown, then returns its result. Steps are therefore registered before the call, and
// outcomes seen inside are kept in locals and checked after it. One test installs no script, so
// that showModal() enters a real event loop.
class TestForm : public QObject {
    Q_OBJECT
private slots:
    void modalSeamRunsInsideShownWindow();
    void modalResultByWayOfClosing_data();
    void modalResultByWayOfClosing();
    void refusedCloseKeepsWindowOpen();
    void nestedModalWindowsTakeStepsInOrder();
    void modalScriptReportsSurprises();
    void realModalLoopReturnsOnClose();
    void modelessShowOnlyRaisesWhenOpen();
    void escapeDoesNotCloseUnlessAsked();
    void centredOnScreenAtFirstShow();
};

void TestForm::modalSeamRunsInsideShownWindow()
{
    Probe w;
    test::ModalScript modal;
    bool sawInside = false;
    // Capturing by reference is fine because the step runs inside showModal(), while these locals
    // still exist. The click reaches accept() through the button's connection, which gives the
    // Accepted result below.
    modal.on(&w, [&](Probe* f) {
        sawInside = f->isVisible() && f->isShowingModal() && f->shows == 1 && f->closes == 0;
        QTest::mouseClick(f->ok, Qt::LeftButton);
    });
    QCOMPARE(w.showModal(), int(QDialog::Accepted));
    QVERIFY(sawInside);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.isShowingModal());
    QCOMPARE(w.closes, 1);
    QCOMPARE(modal.shown(), QStringList{"Probe"});
    VERIFY_MODAL(modal);
}

void TestForm::modalResultByWayOfClosing_data()
{
    QTest::addColumn<int>("how"); // 0 accept, 1 reject, 2 close box, 3 left open, 4 done(7)
    QTest::addColumn<int>("result");
    QTest::newRow("accept") << 0 << int(QDialog::Accepted);
    QTest::newRow("reject") << 1 << int(QDialog::Rejected);
    QTest::newRow("close box") << 2 << int(QDialog::Rejected);
    // A step that closes nothing does not hang the test: showModal() still returns Rejected with
    // the window hidden, formClose() has run once, and the script counts no failure.
    QTest::newRow("left open") << 3 << int(QDialog::Rejected);
    // 7 is neither Accepted (1) nor Rejected (0), so it shows that the code given to done() comes
    // back unchanged.
    QTest::newRow("own code") << 4 << 7;
}

void TestForm::modalResultByWayOfClosing()
{
    QFETCH(int, how);
    QFETCH(int, result);
    Probe w;
    test::ModalScript modal;
    modal.on(&w, [how](Probe* f) {
        switch (how) {
        case 0: f->accept(); break;
        case 1: f->reject(); break;
        case 2: f->closeWindow(); break;
        case 4: f->done(7); break;
        default: break;
        }
    });
    QCOMPARE(w.showModal(), result);
    QVERIFY(!w.isVisible());
    QCOMPARE(w.shows, 1);
    QCOMPARE(w.closes, 1); // the hook runs once, whatever the way
    VERIFY_MODAL(modal);
}

void TestForm::refusedCloseKeepsWindowOpen()
{
    Probe w;
    w.allowClose = false;
    test::ModalScript modal;
    bool stillOpen = false;
    // Both the close request and accept() are refused while allowClose is false. The flag must be
    // read as still open before it is turned on, since the last call really closes the window.
    modal.on(&w, [&](Probe* f) {
        f->closeWindow();
        f->accept();
        stillOpen = f->isVisible();
        f->allowClose = true;
        f->closeWindow();
    });
    w.showModal();
    QVERIFY(stillOpen);
    QVERIFY(!w.isVisible());
    // Three attempts but one count: formClose() does not run for a refused close.
    QCOMPARE(w.closes, 1);
}

void TestForm::nestedModalWindowsTakeStepsInOrder()
{
    Probe outer;
    Probe inner;
    outer.setObjectName(QStringLiteral("outer"));
    test::ModalScript modal;
    QStringList order;
    modal.on(&outer, [&](Probe*) {
        order << QStringLiteral("outer");
        // This call runs the inner step and returns before the outer step goes on, which is why
        // "back" comes last. Both steps are queued before the outer window is shown, the outer one
        // first.
        inner.showModal();
        order << (inner.isVisible() ? QStringLiteral("inner open") : QStringLiteral("back"));
    });
    modal.on(&inner, [&](Probe* f) {
        order << QStringLiteral("inner");
        f->accept();
    });
    outer.showModal();
    QCOMPARE(order, (QStringList{"outer", "inner", "back"}));
    QCOMPARE(inner.closes, 1);
    QCOMPARE(outer.closes, 1);
    VERIFY_MODAL(modal);
}

void TestForm::modalScriptReportsSurprises()
{
    Probe a;
    Probe b;
    {
        // Each block has its own script, so the failure counts start from zero and the previous
        // script is gone before the next one is made.
        test::ModalScript modal;
        a.showModal(); // nothing queued
        QCOMPARE(modal.failures().size(), 1);
        QVERIFY(!a.isVisible());
    }
    {
        test::ModalScript modal;
        bool ran = false;
        modal.on(&b, [&](Probe*) { ran = true; });
        // The step queued for b is not run for a; the mismatch is recorded as one failure instead.
        a.showModal(); // another window than the one expected
        QVERIFY(!ran);
        QCOMPARE(modal.failures().size(), 1);
        QVERIFY(!modal.ok());
    }
    {
        test::ModalScript modal;
        // A step without a handler only expects the window. Until it is shown the script is not
        // ok(), so a forgotten window is noticed too.
        modal.on(&a);
        QVERIFY(!modal.ok()); // a step never reached
        a.showModal();
        QVERIFY(modal.ok());
    }
}

void TestForm::realModalLoopReturnsOnClose()
{
    QVERIFY(!ui::hasModalSeam());
    Probe w;
    bool wasModal = false;
    // Queued before showModal() because that call blocks; the zero timer fires once its event loop
    // runs. Without the click the loop would have nothing to end it. The state is stored rather
    // than verified here, since a failing QVERIFY would return only from the lambda.
    QTimer::singleShot(0, &w, [&] {
        wasModal = w.isVisible() && w.isModal();
        w.ok->click();
    });
    QCOMPARE(w.showModal(), int(QDialog::Accepted));
    QVERIFY(wasModal);
    QCOMPARE(w.shows, 1);
    QCOMPARE(w.closes, 1);
}

void TestForm::modelessShowOnlyRaisesWhenOpen()
{
    Probe w;
    test::ModalScript modal; // a modeless show must never reach the modal seam
    w.showModeless();
    // The second call finds the window open and does not run formShow() again, so shows stays at
    // 1. Only the show after a close brings it to 2.
    w.showModeless();
    QVERIFY(w.isVisible());
    QVERIFY(!w.isModal());
    QCOMPARE(w.shows, 1);
    w.closeWindow();
    QVERIFY(!w.isVisible());
    w.showModeless();
    QCOMPARE(w.shows, 2);
    QVERIFY(modal.shown().isEmpty());
    w.closeWindow();
}

void TestForm::escapeDoesNotCloseUnlessAsked()
{
    Probe w;
    w.showModeless();
    // QDialog rejects on Escape by default; the form holds that back until setCloseOnEscape(true).
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.isVisible());
    w.setCloseOnEscape(true);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.isVisible());
    QCOMPARE(w.closes, 1);
}

void TestForm::centredOnScreenAtFirstShow()
{
    Probe w;
    w.showModeless();
    const QRect avail = w.screen()->availableGeometry();
    // The frame is measured, so a title bar counts towards the centring. Two pixels of slack allow
    // for QRect::center() rounding to whole pixels.
    const QPoint d = w.frameGeometry().center() - avail.center();
    QVERIFY2(qAbs(d.x()) <= 2 && qAbs(d.y()) <= 2,
             qPrintable(QStringLiteral("off centre by %1,%2").arg(d.x()).arg(d.y())));
    // A window the user moved stays where it was put.
    w.move(10, 20);
    // The same object is closed and shown again: centring applies to the first show only, so the
    // position stays at 10,20.
    w.closeWindow();
    w.showModeless();
    QCOMPARE(w.pos(), QPoint(10, 20));
    w.closeWindow();
}

QTEST_MAIN(TestForm)
#include "test_form.moc"
