#pragma once
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Every message box, question, input box and file or directory dialog of the
// program goes through here, so that tests answer them in advance.
//
// Real dialogs are Qt's (QMessageBox, QInputDialog, QFileDialog) with the Russian
// button texts of Qt's translations (ui::installQtTranslations). On a platform with
// no display ("offscreen", "minimal") nobody could answer a box, so none is shown:
// the request is written to stderr and answered as closed (Cancel / No / empty).
// Tests install a seam instead, usually through test::DialogScript (tests/support).
namespace ui::dlg {

enum class Icon { None, Information, Warning, Question, Error };

enum Button : int { Ok = 0x1, Cancel = 0x2, Yes = 0x4, No = 0x8 };

enum class Kind { Message, Question, Input, OpenFile, SaveFile, Directory };

struct Request {
    Kind kind = Kind::Message;
    QString title;
    QString text;        // message or prompt
    Icon icon = Icon::None;
    int buttons = Ok;    // for Question
    QString defaultText; // Input: default; file dialogs: initial file name
    QString directory;   // file dialogs: initial directory
    QString filter;      // file dialogs
    bool masked = false; // Input: the typed text is shown as dots (a password)
};

struct Answer {
    int button = Ok;     // Question: the button pressed; Input/file: Ok or Cancel
    QString text;        // Input: the text; file dialogs: the chosen path
};

// Titles: an empty title is the application's display name for messages and
// errors, and a Russian word after the icon for questions ("Подтверждение",
// "Предупреждение", "Ошибка", "Информация").

// A plain message with an OK button (the platform's ShowMessage).
void showMessage(const QString& text);
// An error shown by the general error handler of a command.
void showError(const QString& text);
// A question; returns the button pressed (Cancel / No when the box is closed).
int ask(const QString& text, Icon icon, int buttons, const QString& title = {});
// An input box: returns the typed text, or `defaultText` when cancelled.
QString inputBox(const QString& title, const QString& prompt, const QString& defaultText);
// A masked input box for a password: false when cancelled. The text is not kept.
bool passwordBox(const QString& title, const QString& prompt, QString* password);
// File dialogs: empty when cancelled.
QString openFileName(const QString& title, const QString& dir = {}, const QString& filter = {},
                     const QString& initialName = {});
QString saveFileName(const QString& title, const QString& dir = {}, const QString& filter = {},
                     const QString& initialName = {});
QString existingDirectory(const QString& title, const QString& dir = {});

// Test seam: when set, every request goes to it instead of a real dialog. Its answer
// is read by kind: Message ignores it; Question returns `button`; Input and the
// file dialogs take `text` when `button` is Ok (else default text / empty).
using Seam = std::function<Answer(const Request&)>;
void setSeam(Seam seam);
bool hasSeam();

} // namespace ui::dlg
