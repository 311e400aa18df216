#include "platform/db/pg/connection.h"

#include "platform/db/background.h"
#include "platform/db/database.h"
#include "platform/db/pg/connect.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace db {

PgConnection::PgConnection(Database& db, const QString& conninfo, const Schema& schema) : db_(db)
{
    db_.fields_.clear();
    db_.problems_.clear();
    session_ = std::make_unique<PgSession>(conninfo, schema);
    session_->makeJournal(schema);
    for (const TableDef& t : std::as_const(schema.tables)) {
        const QString why = session_->tableProblem(t.name);
        if (why.isEmpty())
            db_.fields_[t.name.toLower()] = session_->fields(t.name);
        else
            db_.problems_[t.name.toLower()] = why;
    }
    makeMissingIndexes(conninfo, schema);
}

struct PgConnection::IndexBuild {
    std::thread thread;
    std::mutex mutex;
    PGconn* conn = nullptr; // the build's, while it runs
    std::atomic<bool> stop{false};

    ~IndexBuild()
    {
        stop = true;
        {
            // A build cut short leaves an invalid index, which the next one redoes.
            std::lock_guard<std::mutex> lock(mutex);
            if (conn) {
                PGcancel* c = PQgetCancel(conn);
                char err[256];
                PQcancel(c, err, sizeof err);
                PQfreeCancel(c);
            }
        }
        if (thread.joinable())
            thread.join();
    }
};

PgConnection::~PgConnection() = default;

void PgConnection::makeMissingIndexes(const QString& conninfo, const Schema& schema)
{
    QStringList names, tables, made;
    for (const TableDef& t : schema.tables)
        for (const QString& f : t.substringFields) {
            names << QStringLiteral("%1_%2_trgm").arg(t.name, f).toLower();
            tables << t.name.toLower();
            made << QStringLiteral("CREATE INDEX CONCURRENTLY %1 ON %2 USING gin (upper(%3) gin_trgm_ops)")
                        .arg(names.last(), tables.last(), f.toLower());
        }
    const qsizetype trigrams = names.size();
    // A database made before an index the server's statements look for.
    for (const TableDef& t : schema.tables)
        for (const IndexDef& i : t.indexes)
            if (i.serverOnly) {
                names << i.name.toLower();
                tables << t.name.toLower();
                made << QStringLiteral("CREATE INDEX CONCURRENTLY %1 ON %2 %3").arg(names.last(), tables.last(), i.field);
            }
    if (names.isEmpty())
        return;
    QStringList missing, make;
    const QByteArray list = (QLatin1Char('{') + names.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8();
    const char* v[] = {list.constData()};
    bool allowed = false;
    try {
        // Missing, or left invalid by a build cut short.
        PGresult* r = session_->run(
            "SELECT n FROM unnest($1::text[]) AS n WHERE NOT EXISTS (SELECT 1 FROM pg_index i JOIN pg_class c "
            "ON c.oid = i.indexrelid WHERE c.relname = n AND c.relnamespace = current_schema()::regnamespace "
            "AND i.indisvalid)",
            1, nullptr, v);
        for (int i = 0; i < PQntuples(r); ++i)
            missing << QString::fromUtf8(PQgetvalue(r, i, 0));
        PQclear(r);
        if (missing.isEmpty())
            return;
        const QByteArray owned = (QLatin1Char('{') + tables.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8();
        const char* o[] = {owned.constData()};
        // The tables' owner may index them; the extension is a trusted one.
        r = session_->run("SELECT bool_and(pg_has_role(tableowner, 'USAGE')) AND (EXISTS (SELECT 1 FROM "
                          "pg_extension WHERE extname = 'pg_trgm') OR has_database_privilege(current_database(), "
                          "'CREATE')) FROM pg_tables WHERE schemaname = current_schema() AND tablename = "
                          "ANY($1::text[])",
                          1, nullptr, o);
        allowed = PQntuples(r) == 1 && QByteArray(PQgetvalue(r, 0, 0)) == "t";
        PQclear(r);
    } catch (const Error&) {
        return; // what the lists need is there: they search by a scan
    }
    if (!allowed) {
        // Without those the server's statements are the plain ones, only slower.
        if (std::none_of(missing.cbegin(), missing.cend(),
                         [&](const QString& n) { return names.indexOf(n) < trigrams; }))
            return;
        indexNotice_ = QStringLiteral("В базе данных (%1) нет индексов для поиска по части слова: фильтры по "
                                      "части слова работают медленнее. Администратору фирмы: создайте их "
                                      "командой mervano-init --server … --grant РОЛЬ")
                           .arg(session_->where());
        return;
    }
    QByteArray schemaName;
    try {
        PGresult* r = session_->run("SELECT quote_ident(current_schema())");
        schemaName = PQntuples(r) == 1 ? QByteArray(PQgetvalue(r, 0, 0)) : QByteArray();
        PQclear(r);
    } catch (const Error&) {
        return;
    }
    // The names as the session sees them.
    make << QStringLiteral("SET search_path = %1").arg(QString::fromUtf8(schemaName));
    make << QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm");
    for (int i = 0; i < names.size(); ++i)
        if (missing.contains(names[i]))
            make << QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS %1").arg(names[i]) << made[i];
    indexes_ = std::make_unique<IndexBuild>();
    IndexBuild* b = indexes_.get();
    b->thread = std::thread([b, conninfo, make] {
        PGconn* c = server::connectWithPassword(conninfo);
        if (PQstatus(c) != CONNECTION_OK) {
            PQfinish(c);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(b->mutex);
            b->conn = c;
        }
        // One copy builds at a time; the others find the indexes at their next start.
        PGresult* r = PQexec(c, "SELECT pg_try_advisory_lock(hashtext('mervano_trgm'))");
        bool go = PQresultStatus(r) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(r, 0, 0)) == "t";
        PQclear(r);
        for (const QString& sql : make) {
            if (!go || b->stop)
                break;
            r = PQexec(c, sql.toUtf8().constData());
            go = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        std::lock_guard<std::mutex> lock(b->mutex);
        b->conn = nullptr;
        PQfinish(c);
    });
}

Statement PgConnection::prepare(const QString& text)
{
    return session_->prepare(text);
}

Statement PgConnection::prepareReader(const QString& text, bool inTransaction)
{
    return session_->prepare(text, !inTransaction);
}

void PgConnection::exec(const QString& sql)
{
    session_->sendCommand();
    session_->exec(sql);
}

bool PgConnection::hasTable(const QString& name)
{
    return session_->hasTable(name);
}

std::unique_ptr<BackgroundCount> PgConnection::countInBackground(const QString& text, int idColumns,
                                                                 std::function<void()> done)
{
    QStringList names;
    QString insertTable;
    const QString server = session_->serverText(text, &names, &insertTable);
    // Only what the count keeps crosses the wire: the ids, or the number.
    QString count;
    if (idColumns > 0) {
        QStringList ids;
        for (int k = 0; k < idColumns; ++k)
            ids << QStringLiteral("_c.mervano_row_id%1").arg(k);
        count =
            QStringLiteral("SELECT %1 FROM (%2) AS _c").arg(ids.join(QStringLiteral(", ")), server);
    } else {
        count = QStringLiteral("SELECT count(*) FROM (%1) AS _c").arg(server);
    }
    return std::make_unique<BackgroundCount>(session_->conninfo(), count, idColumns,
                                             std::move(done));
}

QString PgConnection::takeNotice()
{
    // A connection opened again is told once, whichever of them it was.
    QString revived = session_->takeNotice();
    if (revived.isEmpty())
        revived = std::exchange(indexNotice_, QString());
    if (PgSession* r = session_->existingReader()) {
        const QString other = r->takeNotice();
        if (revived.isEmpty())
            revived = other;
    }
    return revived;
}

bool PgConnection::lastFailureRetryable() const
{
    const QByteArray state = session_->lastState();
    return state == "40001" || state == "40P01";
}

} // namespace db
