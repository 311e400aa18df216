/*
 * Answers the program's dialogs from a queue while a test runs, and keeps a log of what was asked.
 * The constructor installs handle as the dialog seam; the queueing methods each append a Step, and
 * handle uses up one step per request that is not a message. Mismatches do not stop the test but
 * gather in failures_, which report prints together with unused answers and the requests seen.
 */
#include "dialog_script.h"

namespace test {

using ui::dlg::Answer;
using ui::dlg::Kind;
using ui::dlg::Request;

namespace {
// Cancel wins over No, so Yes with No gives No. Where neither is offered the result is still
// Cancel, a button the box does not have.
int closedButton(int buttons)
{
    if (buttons & ui::dlg::Cancel)
        return ui::dlg::Cancel;
    if (buttons & ui::dlg::No)
        return ui::dlg::No;
    return ui::dlg::Cancel;
}
} // namespace

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Message: return QStringLiteral("message");
    case Kind::Question: return QStringLiteral("question");
    case Kind::Input: return QStringLiteral("input box");
    case Kind::OpenFile: return QStringLiteral("open dialog");
    case Kind::SaveFile: return QStringLiteral("save dialog");
    case Kind::Directory: return QStringLiteral("directory dialog");
    }
    return QStringLiteral("?");
}

DialogScript::DialogScript()
{
    // The seam holds this object's address, so the script must stay in place while installed. The
    // destructor sets the seam to null rather than restoring an earlier one, so scripts cannot be
    // nested.
    ui::dlg::setSeam([this](const Request& r) { return handle(r); });
}

DialogScript::~DialogScript() { ui::dlg::setSeam(nullptr); }

DialogScript& DialogScript::answer(int button, const QString& expectText)
{
    queue_.push_back({Want::Question, [button](const Request&) { return Answer{button, {}}; },
                      expectText});
    return *this;
}

DialogScript& DialogScript::input(const QString& text, const QString& expectPrompt)
{
    queue_.push_back({Want::Input, [text](const Request&) { return Answer{ui::dlg::Ok, text}; },
                      expectPrompt});
    return *this;
}

DialogScript& DialogScript::cancelInput(const QString& expectPrompt)
{
    queue_.push_back(
        {Want::Input, [](const Request&) { return Answer{ui::dlg::Cancel, {}}; }, expectPrompt});
    return *this;
}

DialogScript& DialogScript::file(const QString& path)
{
    queue_.push_back({Want::File, [path](const Request&) { return Answer{ui::dlg::Ok, path}; }, {}});
    return *this;
}

DialogScript& DialogScript::cancelFile()
{
    queue_.push_back({Want::File, [](const Request&) { return Answer{ui::dlg::Cancel, {}}; }, {}});
    return *this;
}

DialogScript& DialogScript::then(std::function<Answer(const Request&)> fn)
{
    // Want::Any fits a question, an input box or a file dialog, and the null text means the
    // wording is not compared.
    queue_.push_back({Want::Any, std::move(fn), {}});
    return *this;
}

Answer DialogScript::handle(const Request& req)
{
    requests_ << req;
    if (req.kind == Kind::Message)
        return Answer{ui::dlg::Ok, {}};

    const Want want = req.kind == Kind::Question ? Want::Question
                      : req.kind == Kind::Input  ? Want::Input
                                                 : Want::File;
    const Answer closed{req.kind == Kind::Question ? closedButton(req.buttons) : ui::dlg::Cancel,
                        {}};
    if (queue_.empty()) {
        failures_ << QStringLiteral("unexpected %1: \"%2\"").arg(kindName(req.kind), req.text);
        return closed;
    }
    // Copied, not referenced, because the step is popped before its function runs.
    Step step = queue_.front();
    if (step.want != Want::Any && step.want != want) {
        failures_ << QStringLiteral("%1 \"%2\" met an answer meant for another kind of dialog")
                         .arg(kindName(req.kind), req.text);
        // The mismatched step is used up too, so one wrong dialog does not hold back the answers
        // queued after it.
        queue_.pop_front();
        return closed;
    }
    // Popped before the function is called, so a dialog opened from inside it takes the next step.
    queue_.pop_front();
    // Null means no expectation, while an empty but non-null string demands an empty text. A
    // difference is recorded and the answer still given.
    if (!step.expectText.isNull() && step.expectText != req.text)
        failures_ << QStringLiteral("%1 text \"%2\", expected \"%3\"")
                         .arg(kindName(req.kind), req.text, step.expectText);
    const Answer a = step.fn(req);
    // Buttons are bit flags: answering No to a question that offers Ok and Cancel shares no bit
    // and is recorded, yet returned unchanged.
    if (req.kind == Kind::Question && !(a.button & req.buttons))
        failures_ << QStringLiteral("question \"%1\" answered with a button it does not offer")
                         .arg(req.text);
    return a;
}

QStringList DialogScript::messages() const
{
    QStringList out;
    for (const Request& r : requests_)
        if (r.kind == Kind::Message)
            out << r.text;
    return out;
}

QStringList DialogScript::questions() const
{
    QStringList out;
    for (const Request& r : requests_)
        if (r.kind == Kind::Question)
            out << r.text;
    return out;
}

Request DialogScript::last() const { return requests_.isEmpty() ? Request{} : requests_.last(); }

QString DialogScript::report() const
{
    QStringList lines = failures_;
    if (!queue_.empty())
        lines << QStringLiteral("%1 queued answer(s) not used").arg(queue_.size());
    lines << QStringLiteral("requests:");
    for (const Request& r : requests_)
        lines << QStringLiteral("  %1: \"%2\"").arg(kindName(r.kind), r.text);
    return lines.join(QLatin1Char('\n'));
}

// The seam stays installed, so the script can be filled again at once.
void DialogScript::clear()
{
    requests_.clear();
    queue_.clear();
    failures_.clear();
}

} // namespace test
