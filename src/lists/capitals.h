#pragma once
#include <QValidator>

namespace lists {

// Turns whatever is typed into capitals, as the boxes' character case did; the
// lists' filter boxes and the reports' boxes that filter like them use it.
class Capitals : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

} // namespace lists
