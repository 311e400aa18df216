#pragma once
// Scripted answers for the dialog seam (platform/ui/dialogs.h).
//
//   test::DialogScript dialogs;               // installs the seam for its lifetime
//   dialogs.answer(ui::dlg::Ok);              // the next question is answered OK
//   dialogs.input("12");                      // the next input box returns "12"
//   dialogs.file(dir.filePath("a.xlsx"));     // the next file dialog picks a.xlsx
//   ... press buttons ...
//   QCOMPARE(dialogs.messages(), QStringList{"Нужно выбрать Офис!!"});
//   VERIFY_DIALOGS(dialogs);                  // no surprise question, no answer left
//
// Every request is recorded (kind, title, text, icon, buttons) in requests().
// Messages and errors need no answer. Questions, input boxes and file or directory
// dialogs take the next queued answer; one that finds the queue empty, or an answer
// of another kind, is recorded as a failure and answered as a closed box (Cancel,
// else No; an input box gives its default; a file dialog gives nothing). An
// expected text, when given, must equal the request's text exactly.
#include "platform/ui/dialogs.h"

#include <QString>
#include <QStringList>
#include <QTest>
#include <QVector>

#include <deque>
#include <functional>

namespace test {

class DialogScript {
public:
    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Queues the answer to the next question: the button pressed.
    DialogScript& answer(int button, const QString& expectText = {});
    // Queues the next input box: OK with this text, or Cancel.
    DialogScript& input(const QString& text, const QString& expectPrompt = {});
    DialogScript& cancelInput(const QString& expectPrompt = {});
    // Queues the next open, save or directory dialog: this path, or Cancel.
    DialogScript& file(const QString& path);
    DialogScript& cancelFile();
    // Queues a free answer for the next request that needs one.
    DialogScript& then(std::function<ui::dlg::Answer(const ui::dlg::Request&)> fn);

    const QVector<ui::dlg::Request>& requests() const { return requests_; }
    // Texts of the messages and errors shown, in order.
    QStringList messages() const;
    // Texts of the questions asked, in order.
    QStringList questions() const;
    // The last request of any kind; a default Request when there was none.
    ui::dlg::Request last() const;

    int pending() const { return int(queue_.size()); }
    const QStringList& failures() const { return failures_; }
    // No failure and every queued answer used.
    bool ok() const { return failures_.isEmpty() && queue_.empty(); }
    QString report() const;
    // Forgets the requests, failures and queued answers.
    void clear();

private:
    enum class Want { Question, Input, File, Any };
    struct Step {
        Want want;
        std::function<ui::dlg::Answer(const ui::dlg::Request&)> fn;
        QString expectText;
    };
    ui::dlg::Answer handle(const ui::dlg::Request& req);

    QVector<ui::dlg::Request> requests_;
    std::deque<Step> queue_;
    QStringList failures_;
};

// Readable name of a request kind, for reports.
QString kindName(ui::dlg::Kind kind);

} // namespace test

#define VERIFY_DIALOGS(script) QVERIFY2((script).ok(), qPrintable((script).report()))
