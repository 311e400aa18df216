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

// A commit on a server whose connection went before its answer came, and no new
// connection could ask what became of it; or, once one could, the answer that it was
// stored after all (committed()): whoever wrote it must not write it again.
class CommitInDoubt : public Error {
public:
    CommitInDoubt(const QString& message, bool committed) : Error(message), committed_(committed) {}
    bool committed() const { return committed_; }

private:
    bool committed_;
};

} // namespace db
