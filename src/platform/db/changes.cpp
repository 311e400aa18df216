#include "platform/db/changes.h"

#include "platform/db/database.h"
#include "platform/db/pg_engine.h"

#include <QTimer>

#include <libpq-fe.h>

namespace db {

namespace {

constexpr char kChannel[] = "mervano_changes";

} // namespace

ChangeFeed& ChangeFeed::instance()
{
    static ChangeFeed* feed = new ChangeFeed; // lives as long as the application
    return *feed;
}

ChangeFeed::ChangeFeed() : timer_(new QTimer(this))
{
    timer_->setInterval(150);
    connect(timer_, &QTimer::timeout, this, &ChangeFeed::poll);
}

void ChangeFeed::start()
{
    if (!Database::instance().onServer() || timer_->isActive())
        return;
    sinceTold_.start();
    timer_->start();
    poll();
}

void ChangeFeed::stop()
{
    timer_->stop();
    pending_.clear();
    listeningPid_ = 0;
}

bool ChangeFeed::running() const
{
    return timer_->isActive();
}

void ChangeFeed::setIntervals(int pollMs, int gapMs)
{
    timer_->setInterval(pollMs);
    gapMs_ = gapMs;
}

void ChangeFeed::poll()
{
    PgSession* session = Database::instance().serverSession();
    if (!session || !session->connected()) {
        listeningPid_ = 0; // a connection opened anew listens again
        return;
    }
    PGconn* conn = session->handle();
    const int pid = PQbackendPID(conn);
    // LISTEN inside a transaction would end with it if it rolled back.
    if (pid != listeningPid_ && !session->inTransaction()) {
        PGresult* r = PQexec(conn, (QByteArray("LISTEN ") + kChannel).constData());
        if (PQresultStatus(r) == PGRES_COMMAND_OK)
            listeningPid_ = pid;
        PQclear(r);
    }
    if (listeningPid_ == 0)
        return;
    PQconsumeInput(conn);
    while (PGnotify* n = PQnotifies(conn)) {
        // Our own writes refresh our windows already.
        if (n->be_pid != pid && QByteArray(n->relname) == kChannel)
            pending_.insert(QString::fromUtf8(n->extra).toLower());
        PQfreemem(n);
    }
    // A window refreshing now would read halfway through our own transaction.
    if (pending_.isEmpty() || sinceTold_.elapsed() < gapMs_ || Database::instance().inTransaction())
        return;
    QStringList tables(pending_.cbegin(), pending_.cend());
    tables.sort();
    pending_.clear();
    sinceTold_.start();
    emit changed(tables);
}

QStringList pgChangeFeedStatements(const Schema& schema)
{
    // One notice per statement; the server folds equal ones of a transaction and
    // sends them only when it commits.
    QStringList out;
    out << QStringLiteral("CREATE OR REPLACE FUNCTION mervano_notify() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
                          "BEGIN\n"
                          "  PERFORM pg_notify('%1', TG_TABLE_NAME);\n"
                          "  RETURN NULL;\n"
                          "END $f$")
               .arg(QLatin1String(kChannel));
    for (const TableDef& t : schema.tables)
        out << QStringLiteral("CREATE TRIGGER %1_notify AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %1 "
                              "FOR EACH STATEMENT EXECUTE FUNCTION mervano_notify()")
                   .arg(t.name.toLower());
    return out;
}

} // namespace db
