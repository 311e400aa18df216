#pragma once
#include <QString>

#include <stdexcept>

namespace sheet {

// A workbook that cannot be written or read; the message is what the user is shown.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message)
    {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

} // namespace sheet
