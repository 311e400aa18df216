#include "platform/ui/form.h"

#include "platform/db/history.h"
#include "platform/ui/accessible.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>
#include <QThread>

namespace ui {

namespace {

// The event loop a menu command was given in: once that loop waits again, the
// command is over, and later writes are not noted under it (a loop of a window it
// shows modally waits meanwhile, deeper).
int commandLoop = -1;

void giveCommand(const QString& name)
{
    db::setLastCommand(name);
    commandLoop = QThread::currentThread()->loopLevel();
    static const bool watching = [] {
        if (auto* d = QAbstractEventDispatcher::instance())
            QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [] {
                if (commandLoop >= 0 && QThread::currentThread()->loopLevel() <= commandLoop) {
                    db::setLastCommand(QString());
                    commandLoop = -1;
                }
            });
        return true;
    }();
    (void)watching;
}

ModalSeam& modalSeam()
{
    static ModalSeam seam;
    return seam;
}
} // namespace

void setModalSeam(ModalSeam seam) { modalSeam() = std::move(seam); }
bool hasModalSeam() { return static_cast<bool>(modalSeam()); }

Form::Form(QWidget* parent) : QDialog(parent)
{
    installAccessibility();
    // A plain window with minimise and close boxes, no context-help button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

int Form::showModal()
{
    // A window shown modally by no menu command (a double click, a key of a grid):
    // what it writes is noted under its title.
    const QString given = db::lastCommand();
    const bool named = given.isEmpty() && !windowTitle().isEmpty();
    if (named)
        db::setLastCommand(windowTitle());
    modal_ = true;
    setResult(0);
    if (hasModalSeam()) {
        // Copy: the seam may be replaced while it runs.
        ModalSeam seam = modalSeam();
        show();
        seam(this);
        if (isVisible()) {
            close();
            if (isVisible())
                hide();
        }
    } else {
        exec();
    }
    modal_ = false;
    if (named && db::lastCommand() == windowTitle())
        db::setLastCommand(QString());
    return result();
}

void Form::showModeless()
{
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    setModal(false);
    show();
    raise();
    activateWindow();
}

void Form::centerOnScreen()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const QSize sz = frameGeometry().size().expandedTo(size());
    // The area's origin need not be 0: at x 1920 with width 1280, a window 800 wide lands at 1920
    // + 240 = 2160.
    move(avail.x() + (avail.width() - sz.width()) / 2,
         avail.y() + (avail.height() - sz.height()) / 2);
}

void Form::showEvent(QShowEvent* e)
{
    // Spontaneous show events come from the window system, such as a restore after minimising, and
    // must not run formShow() again.
    if (!e->spontaneous()) {
        if (centered_ && !placed_)
            centerOnScreen();
        placed_ = true;
    }
    QDialog::showEvent(e);
    if (!e->spontaneous())
        formShow();
}

// QDialog turns a close by the close box into reject() -> done(); a refused close
// leaves the window visible and QDialog then ignores the close event.
void Form::done(int r)
{
    // The window is still visible during formClose(), so a close() made there would come back
    // here; the guard drops it and the outer result stands.
    if (closing_)
        return;
    if (!isVisible()) {
        QDialog::done(r);
        return;
    }
    if (!canClose())
        return;
    closing_ = true;
    formClose();
    QDialog::done(r);
    closing_ = false;
}

void Form::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && !closeOnEscape_) {
        e->ignore();
        return;
    }
    QDialog::keyPressEvent(e);
}

QAction* action(QMenu* menu, const char* objectName, const QString& caption, const QKeySequence& key)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(objectName));
    // Connected first: what the command writes, the history notes under its name.
    QObject::connect(a, &QAction::triggered, a, [menu, caption] {
        QWidget* owner = menu->parentWidget();
        const QString window = owner ? owner->window()->windowTitle() : QString();
        QString name = caption;
        name.remove(QLatin1Char('&'));
        giveCommand(window.isEmpty() ? name : window + QStringLiteral(": ") + name);
    });
    if (!key.isEmpty())
        a->setShortcut(key);
    return a;
}

QLabel* label(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

} // namespace ui
