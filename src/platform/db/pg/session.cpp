#include "platform/db/pg/session.h"

#include "platform/db/history.h"
#include "platform/db/pg/tables.h"

#include "platform/db/changes.h"
#include "platform/db/error.h"
#include "platform/db/pg/connect.h"
#include "platform/db/pg/statement.h"
#include "platform/db/pg/tables.h"
#include "platform/db/pg_engine.h"
#include "platform/db/sql/lexer.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <chrono>
#include <thread>

namespace db {

PgSession::PgSession(const QString& conninfo, const Schema& schema, bool requireTables)
{
    if (server::passwordIn(conninfo))
        throw Error(server::passwordRefused());
    conninfo_ = conninfo;
    conn_ = server::connectWithPassword(conninfo);
    where_ = server::placeOf(conn_, conninfo);
    user_ = QString::fromUtf8(PQuser(conn_) ? PQuser(conn_) : "");
    if (PQstatus(conn_) != CONNECTION_OK) {
        const QString why = server::explain(QString::fromUtf8(PQerrorMessage(conn_)));
        PQfinish(conn_);
        conn_ = nullptr;
        throw Error(QStringLiteral("Не удалось соединиться с базой данных (%1): %2").arg(where_, why));
    }
    configure();
    PGresult* r = run("SELECT current_setting('server_encoding'), upper('абвгдеёжзийклмнопрстуфхцчшщъыьэюя')");
    const QString encoding = QString::fromUtf8(PQgetvalue(r, 0, 0));
    const QString upper = QString::fromUtf8(PQgetvalue(r, 0, 1));
    PQclear(r);
    if (encoding != QLatin1String("UTF8"))
        throw Error(QStringLiteral("База данных (%1) в кодировке %2: нужна UTF8").arg(where_, encoding));
    if (upper != QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"))
        throw Error(QStringLiteral("База данных (%1) не переводит русские буквы в заглавные (upper): "
                                   "её LC_CTYPE должна знать кириллицу (C.UTF-8, ru_RU.UTF-8)")
                        .arg(where_));
    if (requireTables)
        readTables(schema);
}

PgSession::~PgSession()
{
    reader_.reset();
    if (conn_)
        PQfinish(conn_);
}

QString PgSession::failure(PGresult* r) const
{
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const_cast<PgSession*>(this)->lastState_ = state ? QByteArray(state) : QByteArray();
    if (PQstatus(conn_) != CONNECTION_OK)
        return QStringLiteral("Связь с базой данных (%1) потеряна: %2")
            .arg(where_, server::explain(QString::fromUtf8(PQerrorMessage(conn_))));
    QString msg = QString::fromUtf8(r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
    if (msg.isEmpty())
        msg = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
    if (lastState_ == "42501")
        msg = QStringLiteral("Нет прав (%1): %2").arg(where_, msg);
    else if (lastState_ == "40P01")
        msg = QStringLiteral("Взаимная блокировка с другим пользователем (%1): операция не выполнена, "
                             "повторите её (%2)")
                  .arg(where_, msg);
    else if (lastState_ == "40001")
        msg = QStringLiteral("Операции другого пользователя помешали этой (%1): операция не выполнена, "
                             "повторите её (%2)")
                  .arg(where_, msg);
    else if (lastState_.startsWith("57P") || lastState_.startsWith("08"))
        msg = QStringLiteral("Сервер прервал работу с базой данных (%1): %2").arg(where_, server::explain(msg));
    else
        msg = QStringLiteral("Сервер отказал (%1): %2").arg(where_, msg);
    return msg;
}

void PgSession::configure()
{
    commandKnown_ = false;
    // Set here rather than trusted from the database: strings where a backslash is a
    // plain character, day-first dates, every digit of a float, and the schema that
    // holds the program's tables (public where there are none yet). No JIT: it
    // compiles for tens of milliseconds before the first row of a large read, which a
    // window waits for and a list rarely reads to its end.
    PQsetClientEncoding(conn_, "UTF8");
    PGresult* r = PQexec(conn_,
                         "SET standard_conforming_strings = on; SET DateStyle = 'ISO, DMY'; "
                         "SET extra_float_digits = 1; SET jit = off; "
                         "SELECT set_config('search_path', coalesce((SELECT quote_ident(n.nspname) "
                         "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                         "WHERE c.relname = 'mervano_format' AND c.relkind = 'r' "
                         "AND pg_catalog.has_schema_privilege(n.oid, 'USAGE') "
                         "ORDER BY n.nspname = 'public' DESC, n.nspname LIMIT 1), 'public'), false)");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    const QString why = ok ? QString() : failure(r);
    PQclear(r);
    if (!ok)
        throw Error(QStringLiteral("Не удалось настроить соединение с базой данных (%1): %2").arg(where_, why));
}

void PgSession::revive()
{
    if (PQstatus(conn_) == CONNECTION_OK)
        return;
    // Cursors and the transaction they were in went with the connection.
    ++generation_;
    cursors_ = 0;
    if (inScope)
        throw Error(QStringLiteral("Связь с базой данных (%1) потеряна: изменения отменены").arg(where_));
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK)
        throw Error(QStringLiteral("Нет связи с базой данных (%1): %2")
                        .arg(where_, server::explain(QString::fromUtf8(PQerrorMessage(conn_)))));
    configure();
    notice_ = QStringLiteral("Связь с базой данных (%1) была потеряна и восстановлена").arg(where_);
}

void PgSession::sendCommand()
{
    const QString c = currentCommand();
    if (commandKnown_ && c == sentCommand_)
        return;
    const QByteArray v = c.toUtf8();
    const char* vals[] = {v.constData()};
    PQclear(run("SELECT set_config('mervano.command', $1, false)", 1, nullptr, vals, nullptr));
    sentCommand_ = c;
    commandKnown_ = true;
}

bool PgSession::makeJournal(const Schema& schema)
{
    const TableDef* j = schema.journal();
    if (!j || !problems_.contains(j->name.toLower()) || fields_.isEmpty())
        return false;
    {
        PGresult* r = run("SELECT has_schema_privilege(current_schema(), 'CREATE') AND "
                          "pg_has_role((SELECT tableowner FROM pg_tables WHERE tablename = 'mervano_format' "
                          "AND schemaname = current_schema()), 'USAGE')");
        const bool may = PQntuples(r) == 1 && QByteArray(PQgetvalue(r, 0, 0)) == "t";
        PQclear(r);
        if (!may)
            return false;
    }
    try {
        exec(QStringLiteral("BEGIN"));
        for (const QString& sql : pgJournalStatements(schema))
            exec(sql);
        exec(QStringLiteral("COMMIT"));
    } catch (const Error&) {
        try {
            exec(QStringLiteral("ROLLBACK"));
        } catch (const Error&) {
        }
        return false;
    }
    problems_.clear();
    fields_.clear();
    readTables(schema);
    return true;
}

PgSession::Outcome PgSession::commit(QString* why)
{
    // The session's command stays with a commit, and goes with any other end.
    const bool known = std::exchange(commandKnown_, false);
    const Outcome outcome = commitTransaction(why);
    commandKnown_ = known && outcome == Outcome::Committed;
    return outcome;
}

PgSession::Outcome PgSession::commitTransaction(QString* why)
{
    // Its id is taken before the COMMIT goes, to ask for it should the answer not come.
    const int pid = PQbackendPID(conn_);
    PGresult* id = PQtransactionStatus(conn_) == PQTRANS_INTRANS ? PQexec(conn_, "SELECT txid_current()") : nullptr;
    if (PQresultStatus(id) != PGRES_TUPLES_OK) {
        // Gone before the COMMIT went (a new connection is no place for it).
        *why = id && PQstatus(conn_) == CONNECTION_OK
                   ? failure(id)
                   : QStringLiteral("Связь с базой данных (%1) потеряна: изменения отменены").arg(where_);
        PQclear(id);
        return Outcome::Aborted;
    }
    const QByteArray txid = PQgetvalue(id, 0, 0);
    PQclear(id);
    PGresult* r = PQexec(conn_, "COMMIT");
    const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (done || PQstatus(conn_) == CONNECTION_OK) {
        // Refused by the server itself (a serialization failure at the commit).
        if (!done)
            *why = failure(r);
        PQclear(r);
        return done ? Outcome::Committed : Outcome::Aborted;
    }
    PQclear(r);
    doubtTxid_ = txid;
    doubtPid_ = pid;
    return askOutcome(why, false);
}

PgSession::Outcome PgSession::resolveDoubt(QString* why)
{
    return inDoubt() ? askOutcome(why, true) : Outcome::Committed;
}

PgSession::Outcome PgSession::askOutcome(QString* why, bool later)
{
    ++generation_;
    cursors_ = 0;
    const QString lost = QStringLiteral("Связь с базой данных (%1) прервалась во время записи").arg(where_);
    QElapsedTimer clock;
    clock.start();
    QString reason;
    int pause = 50;
    while (true) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            PQreset(conn_);
            if (PQstatus(conn_) == CONNECTION_OK) {
                try {
                    configure();
                } catch (const Error& e) {
                    reason = e.message();
                }
            }
        }
        if (PQstatus(conn_) == CONNECTION_OK) {
            const QByteArray pid = QByteArray::number(doubtPid_);
            const char* v[] = {doubtTxid_.constData(), pid.constData()};
            // Still running: the server has not yet seen its connection go. It is
            // ended, as the program's own, so that its fate is settled now.
            PGresult* r = PQexecParams(conn_,
                                       "SELECT txid_status($1::bigint), (SELECT pg_terminate_backend(pid) "
                                       "FROM pg_stat_activity WHERE pid = $2::integer AND pid <> pg_backend_pid() "
                                       "AND txid_status($1::bigint) = 'in progress')",
                                       2, nullptr, v, nullptr, nullptr, 0);
            const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
            const QByteArray status = ok ? QByteArray(PQgetvalue(r, 0, 0)) : QByteArray();
            const bool nullStatus = ok && PQgetisnull(r, 0, 0);
            if (!ok)
                reason = failure(r);
            PQclear(r);
            if (status == "committed" || status == "aborted" || nullStatus) {
                doubtTxid_.clear();
                doubtPid_ = 0;
                            if (status == "committed") {
                    *why = lost + (later ? QStringLiteral(". Связь восстановлена: прерванная запись всё же "
                                                          "сохранена сервером, повторно она не записывается.")
                                         : QStringLiteral(". Связь восстановлена, и сервер подтвердил: запись "
                                                          "сохранена."));
                    return Outcome::Committed;
                }
                if (status == "aborted") {
                    *why = lost + (later ? QStringLiteral(". Связь восстановлена: прерванную запись сервер не "
                                                          "сохранил.")
                                         : QStringLiteral(". Связь восстановлена: сервер запись не сохранил, "
                                                          "ничего не изменено; её можно записать ещё раз."));
                    return Outcome::Aborted;
                }
                *why = lost + QStringLiteral(": сервер уже не помнит, сохранена ли запись; проверьте список.");
                return Outcome::Aborted;
            }
        } else {
            reason = server::explain(QString::fromUtf8(PQerrorMessage(conn_)));
        }
        if (clock.elapsed() > 3000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = std::min(pause * 2, 400);
    }
    *why = lost + QStringLiteral(", и восстановить её не удалось (%1). Сохранена ли запись, будет проверено, "
                                 "когда связь вернётся; до тех пор ничего не записывается.")
                      .arg(reason);
    return Outcome::Unknown;
}

namespace {

// A statement that may run again when its connection went before it answered:
// it changes nothing, or changes only the connection that went with it.
bool repeatable(const char* sql)
{
    static const char* const heads[] = {"select", "values", "begin", "show", "set ", "listen", "fetch", "declare"};
    QByteArray head = QByteArray(sql).trimmed().left(8).toLower();
    for (const char* h : heads)
        if (head.startsWith(h))
            return true;
    return false;
}

bool answered(PGresult* r)
{
    const ExecStatusType st = PQresultStatus(r);
    return st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
}

} // namespace

PGresult* PgSession::call(const std::function<PGresult*()>& send, bool again)
{
    // A broken connection outside a transaction is opened again: nothing is lost.
    if (PQstatus(conn_) != CONNECTION_OK)
        revive();
    // Found gone only now (a server restarted since the last command): opened
    // again, and the statement run on the new connection, when nothing of this
    // copy was open on the old one.
    const bool idle = !inScope && PQtransactionStatus(conn_) == PQTRANS_IDLE;
    PGresult* r = send();
    if (again && idle && PQstatus(conn_) != CONNECTION_OK && !answered(r)) {
        PQclear(r);
        revive();
        r = send();
    }
    return r;
}

PGresult* PgSession::run(const QByteArray& sql, int n, const unsigned* types, const char* const* values,
                         const int* lengths)
{
    std::vector<int> formats(n, 0);
    PGresult* r = call([&] {
        return PQexecParams(conn_, sql.constData(), n, reinterpret_cast<const Oid*>(types), values, lengths,
                            formats.data(), 0);
    }, repeatable(sql.constData()));
    if (!answered(r)) {
        const QString why = failure(r);
        PQclear(r);
        throw Error(why);
    }
    lastState_.clear();
    return r;
}

void PgSession::exec(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    // A session setting made in a transaction goes with its rollback.
    if (text.contains("ROLLBACK"))
        commandKnown_ = false;
    PGresult* r = call([&] { return PQexec(conn_, text.constData()); }, repeatable(text.constData()));
    if (!answered(r)) {
        const QString why = failure(r);
        PQclear(r);
        throw Error(why);
    }
    PQclear(r);
}

bool PgSession::inTransaction() const
{
    const PGTransactionStatusType s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_ACTIVE;
}

bool PgSession::connected() const
{
    return PQstatus(conn_) == CONNECTION_OK;
}

bool PgSession::transactionFailed() const
{
    return PQtransactionStatus(conn_) == PQTRANS_INERROR;
}

bool PgSession::hasTable(const QString& name)
{
    const QByteArray n = name.toLower().toUtf8();
    const char* v[] = {n.constData()};
    PGresult* r = run("SELECT to_regclass(quote_ident($1)) IS NOT NULL", 1, nullptr, v, nullptr);
    const bool found = PQntuples(r) == 1 && QByteArray(PQgetvalue(r, 0, 0)) == "t";
    PQclear(r);
    return found;
}

PgSession* PgSession::reader()
{
    if (!reader_) {
        reader_ = std::make_unique<PgSession>(conninfo_, Schema{}, false);
        reader_->fields_ = fields_;
        reader_->spelling_ = spelling_;
    }
    return reader_.get();
}

quint64 PgSession::beginCursor()
{
    if (PQstatus(conn_) != CONNECTION_OK)
        revive();
    if (cursors_ == 0 || !inTransaction()) {
        if (transactionFailed() || inTransaction())
            abandonReading();
        exec(QStringLiteral("BEGIN READ ONLY"));
        cursors_ = 0;
    }
    ++cursors_;
    return generation_;
}

void PgSession::endCursor(const QByteArray& name, quint64 generation)
{
    if (generation != generation_ || cursors_ <= 0)
        return;
    if (PQstatus(conn_) != CONNECTION_OK || transactionFailed()) {
        abandonReading();
        return;
    }
    --cursors_;
    PGresult* r = PQexec(conn_, cursors_ == 0 ? "COMMIT" : ("CLOSE " + name).constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok)
        abandonReading();
}

void PgSession::abandonReading()
{
    ++generation_;
    cursors_ = 0;
    if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
        PQclear(PQexec(conn_, "ROLLBACK"));
}

void PgSession::readTables(const Schema& schema)
{
    for (const TableDef& t : schema.tables)
        for (const FieldDef& f : t.fields)
            spelling_.insert(f.name.toLower(), f.name);
    int version = -1;
    bool denied = false;
    {
        PGresult* r = PQexec(conn_, "SELECT version FROM " "mervano_format");
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
            version = std::atoi(PQgetvalue(r, 0, 0));
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        denied = state && QByteArray(state) == "42501";
        PQclear(r);
    }
    QString all;
    if (denied)
        all = QStringLiteral("Роли «%1» не разрешено работать с таблицами программы (%2)")
                  .arg(QString::fromUtf8(PQuser(conn_)), where_);
    else if (version < 0)
        all = QStringLiteral("В базе данных (%1) нет таблиц программы: создайте их командой "
                             "mervano-init --server")
                  .arg(where_);
    else if (version != schema.formatVersion)
        all = QStringLiteral("Таблицы базы данных (%1) другой версии формата (%2, программе нужна %3)")
                  .arg(where_)
                  .arg(version)
                  .arg(schema.formatVersion);
    for (const TableDef& t : schema.tables) {
        const QString key = t.name.toLower();
        if (!all.isEmpty()) {
            problems_[key] = all;
            continue;
        }
        const QByteArray name = key.toUtf8();
        // The history is only added to: nobody needs more.
        const QByteArray rights = t.journal ? "SELECT,INSERT" : "SELECT,INSERT,UPDATE,DELETE";
        const char* params[] = {name.constData(), rights.constData()};
        if (t.madeWhenMissing && !hasTable(key)) {
            // Made by whoever may create tables here; a storekeeper's copy finds it
            // missing until then, and is told so by the window that needs it.
            const QString made = QStringLiteral("BEGIN;\n") + pgMissingTableStatements(t).join(QStringLiteral(";\n"))
                                 + QStringLiteral(";\nCOMMIT");
            PGresult* r = PQexec(conn_, made.toUtf8().constData());
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            if (!ok)
                PQclear(PQexec(conn_, "ROLLBACK"));
        }
        PGresult* r = PQexecParams(conn_,
                                   "SELECT column_name, data_type, character_maximum_length, "
                                   "is_identity, has_table_privilege(quote_ident($1), $2) "
                                   "FROM information_schema.columns WHERE table_schema = current_schema() "
                                   "AND table_name = $1 ORDER BY ordinal_position",
                                   2, nullptr, params, nullptr, nullptr, 0);
        QVector<FieldDef> defs;
        bool allowed = true;
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            for (int i = 0; i < PQntuples(r); ++i) {
                FieldDef f;
                const QString col = QString::fromUtf8(PQgetvalue(r, i, 0));
                f.name = spelling_.value(col, col);
                const QByteArray type = PQgetvalue(r, i, 1);
                if (QByteArray(PQgetvalue(r, i, 3)) == "YES")
                    f.type = FieldType::AutoInc;
                else if (type == "character varying") {
                    f.type = FieldType::String;
                    f.size = std::atoi(PQgetvalue(r, i, 2));
                } else if (type == "double precision" || type == "real" || type == "numeric")
                    f.type = FieldType::Float;
                else if (type == "date")
                    f.type = FieldType::Date;
                else if (type == "text")
                    f.type = FieldType::Memo;
                else if (type == "integer" || type == "bigint" || type == "smallint")
                    f.type = FieldType::Integer;
                else
                    f.type = FieldType::String;
                allowed = allowed && QByteArray(PQgetvalue(r, i, 4)) == "t";
                defs << f;
            }
        }
        PQclear(r);
        if (defs.isEmpty())
            problems_[key] = QStringLiteral("В базе данных (%1) нет таблицы %2").arg(where_, key);
        else if (!allowed)
            problems_[key] = QStringLiteral("Роли «%1» не разрешено читать и писать таблицу %2 (%3)")
                                 .arg(QString::fromUtf8(PQuser(conn_)), key, where_);
        else
            fields_[key] = defs;
    }
    // Made concurrently by the owner's copy, an index may be there but not yet usable.
    dateIndexes_.clear();
    PGresult* r = PQexec(conn_, "SELECT c.relname FROM pg_index AS i JOIN pg_class AS c ON c.oid = i.indexrelid "
                                "WHERE c.relnamespace = current_schema()::regnamespace AND i.indisvalid "
                                "AND c.relname LIKE '%\\_id'");
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r); ++i)
            dateIndexes_.insert(QString::fromUtf8(PQgetvalue(r, i, 0)));
    PQclear(r);
}

QString PgSession::serverText(const QString& sqliteText, QStringList* names, QString* insertTable) const
{
    return pgStatementText(sqliteText, names, insertTable, [this](const QString& name) {
        for (auto it = fields_.cbegin(); it != fields_.cend(); ++it)
            for (const FieldDef& f : it.value())
                if (f.name.compare(name, Qt::CaseInsensitive) == 0)
                    return f.type == FieldType::String || f.type == FieldType::Memo;
        return false;
    }, [this](const QString& table) { return fields_.contains(table.toLower()); },
    [this](const QString& table, const QString& column) {
        return dateIndexes_.contains(QStringLiteral("%1_%2_id").arg(table, column));
    });
}

Statement PgSession::prepare(const QString& sqliteText, bool streamed)
{
    if (sqliteText.contains(QChar(0)))
        throw Error(QStringLiteral("Запрос содержит символ с кодом 0"));
    QStringList names;
    QString insertTable;
    QString text = serverText(sqliteText, &names, &insertTable);
    if (text.trimmed().isEmpty())
        throw Error(QStringLiteral("Пустой запрос"));
    // The first token past any comment tells a reading statement.
    const sql::Tokens tokens = sql::tokenize(text);
    const int first = sql::nextSig(tokens, -1);
    const bool readOnly = first >= 0
                          && (tokens[first].is("select") || tokens[first].is("with") || tokens[first].is("values")
                              || tokens[first].isOp("("));
    const bool returning = !insertTable.isEmpty() && fields_.contains(insertTable);
    if (returning)
        text += QStringLiteral(" RETURNING id");
    auto st = std::make_unique<PgStatement>(this, text, names, returning, readOnly);
    if (readOnly)
        st->columnCount(); // a statement the server refuses fails here, as SQLite's prepare does
    if (streamed)
        st->stream();
    return Statement(std::move(st));
}

} // namespace db
