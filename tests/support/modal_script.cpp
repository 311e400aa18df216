/*
 * Runs queued test actions inside windows as they are shown modally. The modal seam calls handle
 * for each window, which logs its class name, takes the front step and either runs its action or
 * records a mismatch for report.
 */
#include "modal_script.h"

namespace test {

namespace {
QString describe(ui::Form* f)
{
    return f ? QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(f->metaObject()->className()),
                                                f->windowTitle())
             : QStringLiteral("any window");
}
} // namespace

ModalScript::ModalScript()
{
    ui::setModalSeam([this](ui::Form* f) { handle(f); });
}

ModalScript::~ModalScript() { ui::setModalSeam(nullptr); }

void ModalScript::push(ui::Form* form, std::function<void(ui::Form*)> action)
{
    queue_.push_back({form, std::move(action)});
}

void ModalScript::handle(ui::Form* form)
{
    shown_ << QString::fromLatin1(form->metaObject()->className());
    if (queue_.empty()) {
        failures_ << QStringLiteral("unexpected modal window %1").arg(describe(form));
        return;
    }
    Step step = queue_.front();
    // Popped before the action runs, so a modal window opened by that action meets the following
    // step.
    queue_.pop_front();
    // A null form, as queued by onAny, matches whatever window comes. On a mismatch the step is
    // already spent and its action is skipped.
    if (step.form && step.form != form) {
        failures_ << QStringLiteral("modal window %1 shown, expected %2")
                         .arg(describe(form), describe(step.form));
        return;
    }
    if (step.action)
        step.action(form);
}

QString ModalScript::report() const
{
    QStringList lines = failures_;
    if (!queue_.empty()) {
        lines << QStringLiteral("%1 step(s) never reached:").arg(queue_.size());
        for (const Step& s : queue_)
            lines << QStringLiteral("  ") + describe(s.form);
    }
    lines << QStringLiteral("shown modally: ") + shown_.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

} // namespace test
