#include "platform/ui/dialogs.h"

#include "platform/process/os.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace ui::dlg {

namespace {

Seam& seamRef()
{
    static Seam seam;
    return seam;
}

bool headless()
{
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

QWidget* parentWindow() { return QApplication::activeWindow(); }

QString appTitle()
{
    const QString t = QGuiApplication::applicationDisplayName();
    return t.isEmpty() ? QStringLiteral("mervano") : t;
}

QString questionTitle(Icon icon)
{
    switch (icon) {
    case Icon::Warning: return QStringLiteral("Предупреждение");
    case Icon::Error: return QStringLiteral("Ошибка");
    case Icon::Information: return QStringLiteral("Информация");
    case Icon::Question:
    case Icon::None: break;
    }
    return QStringLiteral("Подтверждение");
}

QMessageBox::Icon boxIcon(Icon icon)
{
    switch (icon) {
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Question: return QMessageBox::Question;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The button a closed box stands for.
int closedButton(int buttons)
{
    if (buttons & Cancel)
        return Cancel;
    if (buttons & No)
        return No;
    return (buttons & Ok) ? Ok : Cancel;
}

// Runs a request: through the seam, or not at all without a display, or by `real`.
template <class F>
Answer run(const Request& req, F real)
{
    if (Seam& seam = seamRef()) {
        Seam copy = seam; // the seam may be replaced while it answers
        return copy(req);
    }
    if (headless() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        proc::os::print(stderr, "mervano: dialog not shown (no display): " + req.text.toUtf8() + '\n');
        return Answer{req.kind == Kind::Message ? Ok : closedButton(req.buttons), {}};
    }
    return real();
}

Answer box(const Request& req)
{
    QMessageBox mb(boxIcon(req.icon), req.title, req.text, QMessageBox::NoButton,
                   parentWindow());
    // Texts such as a file's path are for copying.
    mb.setTextInteractionFlags(Qt::TextSelectableByMouse);
    struct Pair { int ours; QMessageBox::StandardButton qt; };
    const Pair pairs[] = {{Ok, QMessageBox::Ok}, {Cancel, QMessageBox::Cancel},
                          {Yes, QMessageBox::Yes}, {No, QMessageBox::No}};
    QMessageBox::StandardButtons set;
    for (const Pair& p : pairs)
        if (req.buttons & p.ours)
            set |= p.qt;
    if (!set)
        set = QMessageBox::Ok;
    mb.setStandardButtons(set);
    const int pressed = mb.exec();
    for (const Pair& p : pairs)
        if (pressed == p.qt)
            return Answer{p.ours, {}};
    return Answer{closedButton(req.buttons), {}};
}

} // namespace

void setSeam(Seam seam) { seamRef() = std::move(seam); }
bool hasSeam() { return static_cast<bool>(seamRef()); }

void showMessage(const QString& text)
{
    Request req;
    req.kind = Kind::Message;
    req.title = appTitle();
    req.text = text;
    req.icon = Icon::None;
    req.buttons = Ok;
    run(req, [&] { return box(req); });
}

void showError(const QString& text)
{
    Request req;
    req.kind = Kind::Message;
    req.title = appTitle();
    req.text = text;
    req.icon = Icon::Error;
    req.buttons = Ok;
    run(req, [&] { return box(req); });
}

int ask(const QString& text, Icon icon, int buttons, const QString& title)
{
    Request req;
    req.kind = Kind::Question;
    req.title = title.isEmpty() ? questionTitle(icon) : title;
    req.text = text;
    req.icon = icon;
    req.buttons = buttons ? buttons : int(Ok);
    const Answer a = run(req, [&] { return box(req); });
    // An answer outside the offered set counts as closing the box.
    return (a.button & req.buttons) ? a.button : closedButton(req.buttons);
}

namespace {

// One line of text asked in a box, shown as dots when masked.
Answer textBox(const QString& title, const QString& prompt, const QString& defaultText, bool masked)
{
    Request req;
    req.kind = Kind::Input;
    req.title = title;
    req.text = prompt;
    req.buttons = Ok | Cancel;
    req.defaultText = defaultText;
    req.masked = masked;
    return run(req, [&] {
        bool ok = false;
        const QString t = QInputDialog::getText(parentWindow(), title, prompt,
                                                masked ? QLineEdit::Password : QLineEdit::Normal,
                                                defaultText, &ok);
        return ok ? Answer{Ok, t} : Answer{Cancel, {}};
    });
}

} // namespace

QString inputBox(const QString& title, const QString& prompt, const QString& defaultText)
{
    const Answer a = textBox(title, prompt, defaultText, false);
    return a.button == Ok ? a.text : defaultText;
}

bool passwordBox(const QString& title, const QString& prompt, QString* password)
{
    const Answer a = textBox(title, prompt, QString(), true);
    if (a.button != Ok)
        return false;
    *password = a.text;
    return true;
}

namespace {
QString fileRequest(Kind kind, const QString& title, const QString& dir, const QString& filter,
                    const QString& initialName)
{
    Request req;
    req.kind = kind;
    req.title = title;
    req.text = title;
    req.buttons = Ok | Cancel;
    req.defaultText = initialName;
    req.directory = dir;
    req.filter = filter;
    const Answer a = run(req, [&] {
        QString start = dir;
        if (!initialName.isEmpty())
            start = dir.isEmpty() ? initialName : dir + QLatin1Char('/') + initialName;
        QString path;
        switch (kind) {
        case Kind::OpenFile:
            path = QFileDialog::getOpenFileName(parentWindow(), title, start, filter);
            break;
        case Kind::SaveFile:
            path = QFileDialog::getSaveFileName(parentWindow(), title, start, filter);
            break;
        default:
            path = QFileDialog::getExistingDirectory(parentWindow(), title, dir);
            break;
        }
        return path.isEmpty() ? Answer{Cancel, {}} : Answer{Ok, path};
    });
    return a.button == Ok ? a.text : QString();
}
} // namespace

QString openFileName(const QString& title, const QString& dir, const QString& filter,
                     const QString& initialName)
{
    return fileRequest(Kind::OpenFile, title, dir, filter, initialName);
}

QString saveFileName(const QString& title, const QString& dir, const QString& filter,
                     const QString& initialName)
{
    return fileRequest(Kind::SaveFile, title, dir, filter, initialName);
}

QString existingDirectory(const QString& title, const QString& dir)
{
    return fileRequest(Kind::Directory, title, dir, {}, {});
}

} // namespace ui::dlg
