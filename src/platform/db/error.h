#pragma once
#include <QString>
#include <stdexcept>

namespace db {

// Every failure of the table engine: the message is what the user is shown.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A post or delete refused on a server because another user changed or deleted the
// record since this copy read it; the cursor keeps what was typed.
class Conflict : public Error {
public:
    Conflict(const QString& message, bool deleted) : Error(message), deleted_(deleted) {}
    // The record is gone: there is nothing to read again.
    bool deleted() const { return deleted_; }

private:
    bool deleted_;
};

} // namespace db
