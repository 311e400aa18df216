#pragma once
#include <QValidator>

namespace ui {

// Turns whatever is typed or pasted into capitals before the box takes it, as the
// filter boxes' character case did, so that one keystroke is one change of the text.
class Capitals : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

} // namespace ui
