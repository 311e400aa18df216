// The change feed's calls on the run's connection to the server.
#include "platform/db/pg/connection.h"

#include <cstdlib>

#include <libpq-fe.h>

namespace db {

int PgConnection::pid()
{
    return session_->connected() ? PQbackendPID(session_->handle()) : 0;
}

bool PgConnection::inTransaction()
{
    return session_->connected() && session_->inTransaction();
}

bool PgConnection::listen(const char* channel)
{
    if (!session_->connected())
        return false;
    PGresult* r = PQexec(session_->handle(), (QByteArray("LISTEN ") + channel).constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
}

QStringList PgConnection::notices(const char* channel, int ownPid)
{
    QStringList out;
    if (!session_->connected())
        return out;
    PGconn* conn = session_->handle();
    PQconsumeInput(conn);
    while (PGnotify* n = PQnotifies(conn)) {
        if (n->be_pid != ownPid && QByteArray(n->relname) == channel)
            out << QString::fromUtf8(n->extra).toLower();
        PQfreemem(n);
    }
    return out;
}

bool PgConnection::readCounters(const QString& sql, QHash<QString, qint64>* out)
{
    if (!session_->connected())
        return false;
    PGresult* r = PQexec(session_->handle(), sql.toUtf8().constData());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    for (int i = 0; ok && i < PQntuples(r); ++i)
        out->insert(QString::fromUtf8(PQgetvalue(r, i, 0)), std::strtoll(PQgetvalue(r, i, 1), nullptr, 10));
    PQclear(r);
    return ok;
}

} // namespace db
