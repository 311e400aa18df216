#pragma once
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QString>

#include <functional>
#include <type_traits>

class QAction;
class QMenu;
class QRect;

namespace ui {

// The base of every window: one global instance per class, created at start and
// never destroyed before the program ends. Subclasses build their controls and do
// their creation work (FormCreate) in the constructor and override the hooks.
//
// Placement: the window is centred on the screen the first time it is shown
// (turn off with setCentered(false)). Escape does not close a window, as in the
// original forms; a subclass that wants it calls setCloseOnEscape(true).
class Form : public QDialog {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    // Shows the window modally and returns when it has closed, with the result
    // passed to done() (QDialog::Accepted / Rejected or a window's own code; a
    // close by the close box is Rejected). In a test with a modal seam installed,
    // the seam acts inside the window instead of a nested event loop.
    int showModal();
    // Shows the window beside the others; if it is already visible it is only
    // raised and activated (no second show hook).
    void showModeless();
    // True between the start and the end of showModal().
    bool isShowingModal() const { return modal_; }

    // Closes the window as its close box would: canClose() is asked, then the
    // close hook runs.
    void closeWindow() { close(); }

    void centerOnScreen();
    void setCentered(bool on) { centered_ = on; }
    void setCloseOnEscape(bool on) { closeOnEscape_ = on; }

    // Every close passes here (accept, reject, the close box): asks canClose(),
    // runs the close hook, hides the window.
    void done(int r) override;

protected:
    // Runs every time the window becomes visible (modal or modeless).
    virtual void formShow() {}
    // Runs whenever the window closes, whatever way: close box, closeWindow(),
    // accept(), reject(), done(). Not run when a close was refused.
    virtual void formClose() {}
    // May refuse a close (return false), e.g. an editor whose record must be saved
    // or discarded first. Asked for every way of closing.
    virtual bool canClose() { return true; }

    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool modal_ = false;
    bool closing_ = false;
    bool centered_ = true;
    bool placed_ = false;
    bool closeOnEscape_ = false;
};

// Gives a control its designer name (objectName, found by tests and tools) and its
// accessible name in Russian: the text of its label, else its caption, else its
// hint. Returns the control for chaining in constructors.
//
// A label's accessible name is the text it shows, whatever the program later puts
// there (a row count, an item's name): a label keeps no fixed name, so that screen
// readers read its text; `accessibleName` is then only what it shows at first.
template <class W>
W* named(W* w, const char* objectName, const QString& accessibleName)
{
    w->setObjectName(QString::fromLatin1(objectName));
    if constexpr (std::is_base_of_v<QLabel, W>)
        w->setAccessibleName(QString());
    else
        w->setAccessibleName(accessibleName);
    return w;
}

// A command of a window's menu, under its designer name, with its shortcut if it has one.
QAction* action(QMenu* menu, const char* objectName, const QString& caption,
                const QKeySequence& key = {});

// A caption placed at a fixed place of a panel, as the designed windows lay them out.
QLabel* label(QWidget* parent, const QString& text, const QRect& geometry);

// Test seam: when set, showModal() shows the form (its show hook runs), then calls
// the seam with the form instead of entering a nested event loop. The seam acts
// inside the window (clicks, keys, calls) and is expected to close it; a form still
// open when the seam returns is closed as by its close box (and hidden even if it
// refuses). Nested showModal() calls from inside the seam reach the seam again.
// Pass nullptr to remove. Tests use test::ModalScript (tests/support) for this.
using ModalSeam = std::function<void(Form* form)>;
void setModalSeam(ModalSeam seam);
bool hasModalSeam();

} // namespace ui
