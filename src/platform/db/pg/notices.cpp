#include "platform/db/pg/notices.h"

#include "platform/db/database.h"
#include "platform/db/pg/session.h"

#include <cstdlib>

#include <libpq-fe.h>

namespace db {

namespace {

PgSession* openSession()
{
    PgSession* session = Database::instance().serverSession();
    return session && session->connected() ? session : nullptr;
}

} // namespace

int pgFeedPid()
{
    PgSession* session = openSession();
    return session ? PQbackendPID(session->handle()) : 0;
}

bool pgFeedInTransaction()
{
    PgSession* session = openSession();
    return session && session->inTransaction();
}

bool pgFeedListen(const char* channel)
{
    PgSession* session = openSession();
    if (!session)
        return false;
    PGresult* r = PQexec(session->handle(), (QByteArray("LISTEN ") + channel).constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
}

QStringList pgFeedNotices(const char* channel, int ownPid)
{
    QStringList out;
    PgSession* session = openSession();
    if (!session)
        return out;
    PGconn* conn = session->handle();
    PQconsumeInput(conn);
    while (PGnotify* n = PQnotifies(conn)) {
        if (n->be_pid != ownPid && QByteArray(n->relname) == channel)
            out << QString::fromUtf8(n->extra).toLower();
        PQfreemem(n);
    }
    return out;
}

bool pgFeedRead(const QString& sql, QHash<QString, qint64>* out)
{
    PgSession* session = openSession();
    if (!session)
        return false;
    PGresult* r = PQexec(session->handle(), sql.toUtf8().constData());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    for (int i = 0; ok && i < PQntuples(r); ++i)
        out->insert(QString::fromUtf8(PQgetvalue(r, i, 0)), std::strtoll(PQgetvalue(r, i, 1), nullptr, 10));
    PQclear(r);
    return ok;
}

} // namespace db
