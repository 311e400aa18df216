#include "platform/db/changes.h"

#include "platform/db/database.h"
#include "platform/db/engine.h"
#include "platform/db/operations.h"

#include <QTimer>

namespace db {

namespace {

constexpr char kChannel[] = "mervano_changes";
constexpr char kCounterPrefix[] = "mervano_changed_";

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
    // Only where other users write the same tables is there anything to hear.
    if (!ops().sharedWriters() || timer_->isActive())
        return;
    sinceTold_.start();
    timer_->start();
    poll();
}

void ChangeFeed::stop()
{
    timer_->stop();
    pending_.clear();
    arrived_.clear();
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

namespace {

// The counters of `tables` as the server has them; false when they cannot be read
// (a database made before they were, not granted again).
bool readCounters(const QStringList& tables, QHash<QString, qint64>* out)
{
    QStringList parts;
    for (const QString& t : tables)
        parts << QStringLiteral("SELECT '%1', last_value + is_called::int FROM %2%1").arg(t, QLatin1String(kCounterPrefix));
    if (parts.isEmpty())
        return true;
    NoticeChannel* channel = Database::instance().noticeChannel();
    return channel && channel->readCounters(parts.join(QStringLiteral(" UNION ALL ")), out);
}

} // namespace

void ChangeFeed::poll()
{
    NoticeChannel* channel = Database::instance().noticeChannel();
    const int pid = channel ? channel->pid() : 0;
    if (pid == 0) {
        listeningPid_ = 0; // a connection opened anew listens again
        return;
    }
    // LISTEN inside a transaction would end with it if it rolled back.
    const QStringList tables = Database::instance().schema().tableNames();
    if (pid != listeningPid_ && !channel->inTransaction()) {
        if (channel->listen(kChannel))
            listeningPid_ = pid;
        counters_.clear();
        checked_ = readCounters(tables, &counters_);
    }
    if (listeningPid_ == 0)
        return;
    // Our own writes refresh our windows already; only a table of ours is news.
    for (const QString& t : channel->notices(kChannel, pid))
        if (tables.contains(t))
            arrived_.insert(t);
    // A notice is news only when the table's counter moved: anyone may send one.
    // Looked at outside our own transaction, which a failed look would end.
    if (!arrived_.isEmpty() && !channel->inTransaction()) {
        QHash<QString, qint64> now;
        if (!checked_ || !readCounters(QStringList(arrived_.cbegin(), arrived_.cend()), &now)) {
            pending_ += arrived_;
        } else {
            for (const QString& t : std::as_const(arrived_)) {
                if (now.value(t) != counters_.value(t, -1))
                    pending_.insert(t);
                counters_[t] = now.value(t);
            }
        }
        arrived_.clear();
    }
    // A window refreshing now would read halfway through our own transaction.
    if (pending_.isEmpty() || sinceTold_.elapsed() < gapMs_ || Database::instance().inTransaction())
        return;
    QStringList told(pending_.cbegin(), pending_.cend());
    told.sort();
    pending_.clear();
    sinceTold_.start();
    emit changed(told);
}

QStringList pgChangeFeedFunction(const Schema& schema)
{
    // Every change moves the table's counter (a sequence only the owner may move:
    // the trigger runs with the owner's rights), then tells. A notice anyone may
    // send costs a listener one look at the counters, and no refresh.
    QStringList out;
    for (const TableDef& t : schema.tables)
        out << QStringLiteral("CREATE SEQUENCE IF NOT EXISTS %1%2").arg(QLatin1String(kCounterPrefix), t.name.toLower());
    out << QStringLiteral("CREATE OR REPLACE FUNCTION mervano_notify() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
                          "SET search_path = pg_catalog, pg_temp AS $f$\n"
                          "BEGIN\n"
                          "  PERFORM nextval(format('%I.%I', TG_TABLE_SCHEMA, '%2' || TG_TABLE_NAME));\n"
                          "  PERFORM pg_notify('%1', TG_TABLE_NAME);\n"
                          "  RETURN NULL;\n"
                          "END $f$")
               .arg(QLatin1String(kChannel), QLatin1String(kCounterPrefix));
    return out;
}

QStringList pgChangeFeedStatements(const Schema& schema)
{
    // One notice per statement; the server folds equal ones of a transaction and
    // sends them only when it commits.
    QStringList out = pgChangeFeedFunction(schema);
    for (const TableDef& t : schema.tables)
        if (!t.journal)
            out << QStringLiteral("CREATE TRIGGER %1_notify AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE "
                                  "ON %1 FOR EACH STATEMENT EXECUTE FUNCTION mervano_notify()")
                       .arg(t.name.toLower());
    return out;
}

QStringList pgChangeCounters(const Schema& schema)
{
    QStringList out;
    for (const TableDef& t : schema.tables)
        out << QLatin1String(kCounterPrefix) + t.name.toLower();
    return out;
}

} // namespace db
