// The program's transaction on a server: begun, committed with the question of a
// commit whose answer never came, rolled back.
#include "platform/db/database.h"
#include "platform/db/pg/connection.h"

namespace db {

void PgConnection::settleDoubt()
{
    // Nothing is written while an earlier commit is in doubt: it may stand.
    if (!session_->inDoubt())
        return;
    QString why;
    switch (session_->resolveDoubt(&why)) {
    case PgSession::Outcome::Unknown:
        throw CommitInDoubt(why, false);
    case PgSession::Outcome::Committed:
        throw CommitInDoubt(why, true);
    case PgSession::Outcome::Aborted:
        db_.addNotice(why);
        break;
    }
}

void PgConnection::begin()
{
    session_->exec(QStringLiteral("BEGIN"));
    session_->inScope = true;
}

bool PgConnection::transactionAlive() const
{
    return session_->inTransaction();
}

void PgConnection::abandon()
{
    session_->inScope = false;
    try {
        session_->exec(QStringLiteral("ROLLBACK"));
    } catch (const Error&) {
    }
}

void PgConnection::commit(const QString& files)
{
    session_->inScope = false;
    QString why;
    PgSession::Outcome outcome = PgSession::Outcome::Aborted;
    try {
        outcome = session_->commit(&why);
    } catch (const Error& e) {
        why = e.message(); // lost before the COMMIT went: nothing was stored
    }
    switch (outcome) {
    case PgSession::Outcome::Committed:
        db_.addNotice(why);
        return;
    case PgSession::Outcome::Unknown:
        throw CommitInDoubt(why, false);
    case PgSession::Outcome::Aborted:
        break;
    }
    throw Error(files.isEmpty() ? why : files + QStringLiteral(": ") + why);
}

void PgConnection::rollback()
{
    session_->inScope = false;
    if (session_->connected()) {
        try {
            session_->exec(QStringLiteral("ROLLBACK"));
        } catch (const Error&) {
        }
    }
}

} // namespace db
