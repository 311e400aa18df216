#pragma once
// Scripted actions inside windows shown modally (the modal seam of
// platform/ui/form.h).
//
//   test::ModalScript modal;                        // installs the seam
//   modal.on(Form_nomen, [](TForm_nomen* w) {       // the next modal window must be
//       QTest::keyClick(w->DBGrid1, Qt::Key_Return); // the item list; act inside it
//   });
//   modal.on(Form_about);                           // then the about window: just close it
//   QTest::mouseClick(Form1->Button1, Qt::LeftButton);
//   VERIFY_MODAL(modal);
//
// Each showModal() takes the next queued step: the window must be the step's window
// (or any window for onAny), its action runs while the window is shown, and a window
// still open afterwards is closed as by its close box. A window shown modally with
// no step left, or another window than expected, is recorded as a failure and closed
// at once. Windows opened modally from inside an action take the following steps.
#include "platform/ui/form.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <deque>
#include <functional>

namespace test {

class ModalScript {
public:
    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // The next modal window must be `form`; `action(form)` runs inside it (with no
    // action the window is just closed).
    template <class F>
    ModalScript& on(F* form)
    {
        push(form, {});
        return *this;
    }
    template <class F, class Action>
    ModalScript& on(F* form, Action action)
    {
        push(form, [action](ui::Form* f) { action(static_cast<F*>(f)); });
        return *this;
    }
    ModalScript& onAny(std::function<void(ui::Form*)> action = {})
    {
        push(nullptr, std::move(action));
        return *this;
    }

    // Class names of the windows shown modally, in order ("TForm_nomen").
    const QStringList& shown() const { return shown_; }
    int pending() const { return int(queue_.size()); }
    const QStringList& failures() const { return failures_; }
    bool ok() const { return failures_.isEmpty() && queue_.empty(); }
    QString report() const;

private:
    struct Step {
        ui::Form* form;
        std::function<void(ui::Form*)> action;
    };
    void push(ui::Form* form, std::function<void(ui::Form*)> action);
    void handle(ui::Form* form);

    std::deque<Step> queue_;
    QStringList shown_;
    QStringList failures_;
};

} // namespace test

#define VERIFY_MODAL(script) QVERIFY2((script).ok(), qPrintable((script).report()))
