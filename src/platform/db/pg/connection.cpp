#include "platform/db/pg/connection.h"

#include "platform/db/background.h"
#include "platform/db/database.h"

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
