#include "platform/db/pg_engine.h"

#include "platform/db/changes.h"
#include "platform/db/error.h"
#include "platform/db/pg_connect.h"
#include "platform/db/sql/passes.h"
#include "platform/db/sqlite_engine.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace db {

namespace {

// Type oids of the server's catalogue.
constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
                   kFloat8 = 701, kVarchar = 1043, kDate = 1082, kNumeric = 1700;

} // namespace

QString pgStatementText(const QString& sql, QStringList* names, QString* insertTable,
                        const std::function<bool(const QString&)>& textColumn,
                        const std::function<bool(const QString&)>& keyedTable)
{
    sql::Rewrite r(sql);
    sql::serverParameters(r, names);
    sql::serverNames(r);
    sql::subqueryAliases(r);
    sql::computedColumnNames(r);
    sql::explicitOrder(r, textColumn, keyedTable);
    sql::likeWithoutEscape(r);
    if (const QString table = sql::insertTable(r.t); !table.isEmpty())
        *insertTable = table;
    QString out = r.text();
    while (out.endsWith(QLatin1Char(';')) || (!out.isEmpty() && out.back().isSpace()))
        out.chop(1);
    return out;
}

// --- statements -------------------------------------------------------------

PgStatement::PgStatement(PgSession* session, QString sql, QStringList names, bool returningId,
                         bool readOnly)
    : session_(session), sql_(sql.toUtf8()), names_(std::move(names)), returningId_(returningId),
      readOnly_(readOnly)
{
    values_.resize(names_.size());
    nulls_.fill(true, names_.size());
    types_.fill(0, names_.size());
}

PgStatement::~PgStatement()
{
    closeCursor();
    clearResult();
    if (described_)
        PQclear(described_);
}

void PgStatement::clearResult()
{
    if (result_)
        PQclear(result_);
    result_ = nullptr;
    ran_ = false;
    row_ = -1;
    rows_ = 0;
}

void PgStatement::bind(int pos, const QByteArray* value, unsigned type)
{
    if (pos < 1 || pos > 999)
        throw Error(QStringLiteral("Неверный номер параметра %1").arg(pos));
    if (pos > values_.size()) {
        values_.resize(pos);
        nulls_.resize(pos, true);
        types_.resize(pos, 0);
        while (names_.size() < pos)
            names_.append(QString());
    }
    nulls_[pos - 1] = value == nullptr;
    values_[pos - 1] = value ? *value : QByteArray();
    types_[pos - 1] = type;
}

int PgStatement::parameter(const QString& name) const
{
    const int i = int(names_.indexOf(name));
    if (i < 0)
        throw Error(QStringLiteral("В запросе нет параметра %1").arg(name));
    return i + 1;
}

void PgStatement::clearBindings()
{
    nulls_.fill(true);
    types_.fill(0);
}

bool PgStatement::step()
{
    if (streamed_)
        return stepCursor();
    if (!ran_) {
        clearResult();
        const int n = int(values_.size());
        std::vector<const char*> vals(n);
        std::vector<int> lens(n);
        for (int i = 0; i < n; ++i) {
            vals[i] = nulls_[i] ? nullptr : values_[i].constData();
            lens[i] = int(values_[i].size());
        }
        // The server gives up the whole transaction on a refused statement, SQLite
        // only the statement: a savepoint makes the server do as SQLite does, so that
        // what the transaction wrote before stays for its commit.
        const bool guard = savepoint_ && session_->inScope && session_->inTransaction();
        if (guard)
            session_->exec(QStringLiteral("SAVEPOINT mervano_step"));
        PGresult* r = nullptr;
        try {
            r = session_->run(sql_, n, types_.constData(), vals.data(), lens.data());
        } catch (const Error&) {
            if (guard && session_->connected()) {
                try {
                    session_->exec(QStringLiteral("ROLLBACK TO SAVEPOINT mervano_step; RELEASE SAVEPOINT mervano_step"));
                } catch (const Error&) {
                }
            }
            throw;
        }
        if (guard) {
            try {
                session_->exec(QStringLiteral("RELEASE SAVEPOINT mervano_step"));
            } catch (const Error&) {
                PQclear(r);
                throw;
            }
        }
        ran_ = true;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && returningId_) {
            changes_ = PQntuples(r);
            if (changes_ > 0)
                lastId_ = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
            PQclear(r);
            return false;
        }
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            result_ = r;
            rows_ = PQntuples(r);
            changes_ = 0;
        } else {
            changes_ = std::strtoll(PQcmdTuples(r), nullptr, 10);
            PQclear(r);
        }
    }
    if (result_ && row_ + 1 < rows_) {
        ++row_;
        return true;
    }
    return false;
}

void PgStatement::reset()
{
    closeCursor();
    clearResult();
}

namespace {
// The first page is a screen's worth; later ones grow, as a count or a jump reads on.
constexpr int kFirstPage = 256;
constexpr int kLargestPage = 8192;
} // namespace

void PgStatement::declareCursor()
{
    PgSession* r = session_->reader();
    static quint64 cursors = 0;
    const quint64 gen = r->beginCursor();
    const QByteArray name = "mervano_c" + QByteArray::number(++cursors);
    const int n = int(values_.size());
    std::vector<const char*> vals(n);
    std::vector<int> lens(n);
    for (int i = 0; i < n; ++i) {
        vals[i] = nulls_[i] ? nullptr : values_[i].constData();
        lens[i] = int(values_[i].size());
    }
    try {
        PQclear(r->run("DECLARE " + name + " NO SCROLL CURSOR FOR " + sql_, n, types_.constData(), vals.data(),
                       lens.data()));
        // Opened again after its transaction went: on to where it was.
        if (fetched_ > 0)
            PQclear(r->run("MOVE FORWARD " + QByteArray::number(fetched_) + " FROM " + name));
    } catch (const Error&) {
        r->abandonReading();
        throw;
    }
    cursor_ = name;
    cursorGen_ = gen;
    cursorOpen_ = true;
}

void PgStatement::fetchPage()
{
    PgSession* r = session_->reader();
    if (!cursorOpen_ || cursorGen_ != r->generation() || !r->connected()) {
        cursorOpen_ = false;
        declareCursor();
    }
    PGresult* res = nullptr;
    try {
        res = r->run("FETCH FORWARD " + QByteArray::number(page_) + " FROM " + cursor_);
    } catch (const Error&) {
        r->abandonReading();
        cursorOpen_ = false;
        throw;
    }
    if (result_)
        PQclear(result_);
    result_ = res;
    rows_ = PQntuples(res);
    row_ = -1;
    fetched_ += rows_;
    cursorDone_ = rows_ < page_;
    page_ = std::min(page_ * 4, kLargestPage);
}

void PgStatement::closeCursor()
{
    if (!cursorOpen_)
        return;
    cursorOpen_ = false;
    session_->reader()->endCursor(cursor_, cursorGen_);
}

bool PgStatement::stepCursor()
{
    if (!ran_) {
        clearResult();
        fetched_ = 0;
        page_ = kFirstPage;
        cursorDone_ = false;
        ran_ = true;
        changes_ = 0;
        fetchPage();
    }
    if (result_ && row_ + 1 < rows_) {
        ++row_;
        return true;
    }
    if (!cursorDone_) {
        fetchPage();
        if (row_ + 1 < rows_) {
            ++row_;
            return true;
        }
    }
    // At the end the cursor goes, and with the last one its transaction.
    closeCursor();
    row_ = rows_;
    return false;
}

void PgStatement::describe()
{
    if (result_ || described_)
        return;
    PGresult* r = session_->call([this] { return PQprepare(session_->handle(), "", sql_.constData(), 0, nullptr); },
                                 true);
    PGconn* c = session_->handle();
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        const QString why = session_->failure(r);
        PQclear(r);
        throw Error(why);
    }
    PQclear(r);
    described_ = PQdescribePrepared(c, "");
    if (PQresultStatus(described_) != PGRES_COMMAND_OK) {
        const QString why = session_->failure(described_);
        PQclear(described_);
        described_ = nullptr;
        throw Error(why);
    }
}

int PgStatement::columnCount()
{
    if (!readOnly_)
        return 0;
    describe();
    return PQnfields(result_ ? result_ : described_);
}

QString PgStatement::columnName(int col)
{
    describe();
    const QString name = QString::fromUtf8(PQfname(result_ ? result_ : described_, col));
    return session_->columnSpelling(name);
}

QString PgStatement::columnDeclType(int col)
{
    describe();
    PGresult* r = result_ ? result_ : described_;
    if (PQftable(r, col) == 0)
        return {}; // computed: read from its values, as with SQLite
    switch (PQftype(r, col)) {
    case kVarchar:
        return QStringLiteral("VARCHAR(%1)").arg(std::max(0, PQfmod(r, col) - 4));
    case kFloat8:
    case kFloat4:
        return QStringLiteral("FLOAT");
    case kDate:
        return QStringLiteral("DATETEXT");
    case kText:
        return QStringLiteral("MEMOTEXT");
    case kInt2:
    case kInt4:
    case kInt8:
        return QStringLiteral("INTEGER");
    default:
        return {};
    }
}

const char* PgStatement::cell(int col) const
{
    if (!result_ || row_ < 0 || row_ >= rows_ || col < 0 || col >= PQnfields(result_)
        || PQgetisnull(result_, row_, col))
        return nullptr;
    return PQgetvalue(result_, row_, col);
}

bool PgStatement::isNull(int col) const
{
    return cell(col) == nullptr;
}

qint64 PgStatement::columnInt64(int col) const
{
    const char* v = cell(col);
    if (!v)
        return 0;
    if (PQftype(result_, col) == kBool)
        return v[0] == 't';
    return static_cast<qint64>(std::strtod(v, nullptr) == std::strtoll(v, nullptr, 10)
                                   ? std::strtoll(v, nullptr, 10)
                                   : static_cast<qint64>(std::strtod(v, nullptr)));
}

double PgStatement::columnDouble(int col) const
{
    const char* v = cell(col);
    return v ? std::strtod(v, nullptr) : 0.0;
}

QString PgStatement::columnText(int col) const
{
    const char* v = cell(col);
    return v ? QString::fromUtf8(v, PQgetlength(result_, row_, col)) : QString();
}

QVariant PgStatement::columnValue(int col) const
{
    const char* v = cell(col);
    if (!v)
        return {};
    switch (PQftype(result_, col)) {
    case kInt2:
    case kInt4:
    case kInt8:
        return QVariant(static_cast<qint64>(std::strtoll(v, nullptr, 10)));
    case kBool:
        return QVariant(static_cast<qint64>(v[0] == 't'));
    case kFloat4:
    case kFloat8:
        return QVariant(std::strtod(v, nullptr));
    case kNumeric:
        // A sum of integers stays an integer, as with SQLite.
        if (!std::strchr(v, '.') && !std::strchr(v, 'e'))
            return QVariant(static_cast<qint64>(std::strtoll(v, nullptr, 10)));
        return QVariant(std::strtod(v, nullptr));
    default:
        return QVariant(columnText(col));
    }
}

// --- the session ------------------------------------------------------------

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
    // Set here rather than trusted from the database: strings where a backslash is a
    // plain character, day-first dates, every digit of a float, and the schema that
    // holds the program's tables (public where there are none yet).
    PQsetClientEncoding(conn_, "UTF8");
    PGresult* r = PQexec(conn_,
                         "SET standard_conforming_strings = on; SET DateStyle = 'ISO, DMY'; "
                         "SET extra_float_digits = 1; "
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

PgSession::Outcome PgSession::commit(QString* why)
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
        const char* params[] = {name.constData()};
        PGresult* r = PQexecParams(conn_,
                                   "SELECT column_name, data_type, character_maximum_length, "
                                   "is_identity, has_table_privilege(quote_ident($1), "
                                   "'SELECT,INSERT,UPDATE,DELETE') "
                                   "FROM information_schema.columns WHERE table_schema = current_schema() "
                                   "AND table_name = $1 ORDER BY ordinal_position",
                                   1, nullptr, params, nullptr, nullptr, 0);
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
}

QString PgSession::serverText(const QString& sqliteText, QStringList* names, QString* insertTable) const
{
    return pgStatementText(sqliteText, names, insertTable, [this](const QString& name) {
        for (auto it = fields_.cbegin(); it != fields_.cend(); ++it)
            for (const FieldDef& f : it.value())
                if (f.name.compare(name, Qt::CaseInsensitive) == 0)
                    return f.type == FieldType::String || f.type == FieldType::Memo;
        return false;
    }, [this](const QString& table) { return fields_.contains(table.toLower()); });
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
    auto d = std::make_unique<Statement::Impl>();
    d->pg = std::make_unique<PgStatement>(this, text, names, returning, readOnly);
    if (readOnly)
        d->pg->columnCount(); // a statement the server refuses fails here, as SQLite's prepare does
    if (streamed)
        d->pg->stream();
    return Statement(std::move(d));
}

namespace {

// The server takes an expression in an index only in its own parentheses; plain
// fields stay as they are.
QString pgIndexTerms(const QString& fields)
{
    QStringList terms;
    for (const QString& part : fields.split(QLatin1Char(','))) {
        const QString term = part.trimmed().toLower();
        static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]*$"));
        terms << (plain.match(term).hasMatch() ? term : QLatin1Char('(') + term + QLatin1Char(')'));
    }
    return terms.join(QStringLiteral(", "));
}

} // namespace

QString pgKeepIdsFunction()
{
    // An Id given explicitly (a copied table, an import) is never handed out again.
    // It runs with the owner's rights, so that a storekeeper needs no right to move
    // a sequence (nor could move it back); its names are qualified and its search
    // path pinned, so that nothing of the caller's is run in its place.
    return QStringLiteral(
        "CREATE OR REPLACE FUNCTION mervano_keep_ids() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
        "SET search_path = pg_catalog, pg_temp AS $f$\n"
        "DECLARE t text := format('%I.%I', TG_TABLE_SCHEMA, TG_TABLE_NAME); m bigint; s text; last bigint;\n"
        "BEGIN\n"
        "  s := pg_get_serial_sequence(t, 'id');\n"
        "  EXECUTE format('SELECT max(id) FROM %s', t) INTO m;\n"
        "  EXECUTE format('SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM %s', s) INTO last;\n"
        "  IF m IS NOT NULL AND m > last THEN PERFORM setval(s, m); END IF;\n"
        "  RETURN NULL;\n"
        "END $f$");
}

QStringList pgCreateStatements(const Schema& schema)
{
    QStringList out;
    out << QStringLiteral("CREATE COLLATION IF NOT EXISTS %1 (provider = icu, locale = 'und')")
               .arg(QLatin1String("russian"));
    // RoundToFraction of the text helpers: ties to even, out of range unchanged.
    out << QStringLiteral(
        "CREATE OR REPLACE FUNCTION round_fraction(x double precision, n bigint) "
        "RETURNS double precision LANGUAGE plpgsql IMMUTABLE AS $f$\n"
        "DECLARE p double precision; r double precision; d double precision;\n"
        "BEGIN\n"
        "  IF x IS NULL OR n IS NULL THEN RETURN x; END IF;\n"
        "  IF n = 0 OR x IN ('Infinity', '-Infinity', 'NaN') THEN RETURN x; END IF;\n"
        "  p := x * n;\n"
        "  IF p IN ('Infinity', '-Infinity') THEN RETURN x; END IF;\n"
        "  r := floor(p); d := p - r;\n"
        "  IF d > 0.5 OR (d = 0.5 AND mod(r::numeric, 2) <> 0) THEN r := r + 1; END IF;\n"
        "  IF r < -9223372036854775808.0 OR r >= 9223372036854775808.0 THEN RETURN x; END IF;\n"
        "  RETURN r / n;\n"
        "END $f$");
    out << pgKeepIdsFunction();
    for (const TableDef& t : schema.tables) {
        QStringList cols;
        for (const FieldDef& f : t.fields) {
            QString type;
            switch (f.type) {
            case FieldType::AutoInc:
                type = QStringLiteral("integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
                break;
            case FieldType::Integer:
                type = QStringLiteral("integer");
                break;
            case FieldType::Float:
                type = QStringLiteral("double precision");
                break;
            case FieldType::Date:
                type = QStringLiteral("date");
                break;
            case FieldType::Memo:
                type = QStringLiteral("text");
                break;
            case FieldType::String:
                type = f.size > 0 ? QStringLiteral("varchar(%1)").arg(f.size) : QStringLiteral("text");
                break;
            }
            cols << f.name.toLower() + QLatin1Char(' ') + type;
        }
        out << QStringLiteral("CREATE TABLE %1 (%2)").arg(t.name.toLower(), cols.join(QStringLiteral(", ")));
        for (const IndexDef& i : t.indexes)
            out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                       .arg(i.name.toLower(), t.name.toLower(), pgIndexTerms(i.field));
        out << QStringLiteral("CREATE TRIGGER %1_keep_ids AFTER INSERT ON %1 FOR EACH STATEMENT "
                              "EXECUTE FUNCTION mervano_keep_ids()")
                   .arg(t.name.toLower());
    }
    out << pgChangeFeedStatements(schema);
    out << QStringLiteral("CREATE TABLE %1 (name text PRIMARY KEY, content text NOT NULL)")
               .arg(QLatin1String(kPgListsTable));
    out << QStringLiteral("CREATE TABLE %1 (version integer NOT NULL)").arg(QLatin1String(kPgFormatTable));
    out << QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(QLatin1String(kPgFormatTable)).arg(schema.formatVersion);
    return out;
}

QStringList pgKeptSumStatements(const Schema& schema)
{
    QStringList out;
    for (const TableDef& t : schema.tables) {
        for (const KeptSumDef& k : t.keptSums) {
            const QString name = k.name.toLower(), table = t.name.toLower(), v = k.summed.toLower();
            QStringList keys, cols, olds, news;
            for (const QString& key : k.keys) {
                const QString c = key.toLower();
                keys << c;
                QString type = QStringLiteral("integer");
                for (const FieldDef& f : t.fields)
                    if (f.name.compare(key, Qt::CaseInsensitive) == 0 && f.type == FieldType::String)
                        type = f.size > 0 ? QStringLiteral("varchar(%1)").arg(f.size) : QStringLiteral("text");
                cols << c + QLatin1Char(' ') + type;
                olds << QStringLiteral("OLD.") + c;
                news << QStringLiteral("NEW.") + c;
            }
            const QString keyList = keys.join(QStringLiteral(", "));
            out << QStringLiteral("CREATE TABLE %1 (%2, %3 double precision, docs integer, counted integer)")
                       .arg(name, cols.join(QStringLiteral(", ")), v);
            // Grouped, NULLs are one combination, as the key below holds them.
            out << QStringLiteral("INSERT INTO %1 (%2, %3, docs, counted) SELECT %2, coalesce(sum(%3), 0), "
                                  "count(*), count(%3) FROM %4 GROUP BY %2")
                       .arg(name, keyList, v, table);
            out << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3) NULLS NOT DISTINCT")
                       .arg(k.keyIndex.toLower(), name, keyList);
            for (const IndexDef& i : k.indexes)
                out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(i.name.toLower(), name, pgIndexTerms(i.field));
            // One change of a combination: rows, values and the sum move by the
            // deltas under the key's row lock (an upsert, so that two writers of a
            // new combination do not both insert it); the last value gone leaves an
            // exact 0, the last row gone takes the combination's row with it.
            auto apply = [&](const QStringList& row, const QString& sign) {
                const QString val = row.first().section(QLatin1Char('.'), 0, 0) + QLatin1Char('.') + v;
                return QStringLiteral(
                           "    INSERT INTO %1 AS b (%2, %3, docs, counted) VALUES (%4, %5coalesce(%6, 0), %5 1, "
                           "%5(%6 IS NOT NULL)::integer)\n"
                           "      ON CONFLICT (%2) DO UPDATE SET %3 = CASE WHEN b.counted + EXCLUDED.counted = 0 "
                           "THEN 0 ELSE b.%3 + EXCLUDED.%3 END, docs = b.docs + EXCLUDED.docs, "
                           "counted = b.counted + EXCLUDED.counted\n"
                           "      RETURNING b.docs, b.ctid INTO left_docs, at;\n"
                           "    IF left_docs <= 0 THEN DELETE FROM %1 WHERE ctid = at; END IF;\n")
                    .arg(name, keyList, v, row.join(QStringLiteral(", ")), sign, val);
            };
            out << QStringLiteral("CREATE FUNCTION %1_keep() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
                                  "DECLARE left_docs integer; at tid;\n"
                                  "BEGIN\n"
                                  "  IF TG_OP <> 'INSERT' THEN\n%2  END IF;\n"
                                  "  IF TG_OP <> 'DELETE' THEN\n%3  END IF;\n"
                                  "  RETURN NULL;\n"
                                  "END $f$")
                       .arg(name, apply(olds, QStringLiteral("-")), apply(news, QString()));
            out << QStringLiteral("CREATE TRIGGER %1_keep AFTER INSERT OR DELETE OR UPDATE OF %2, %3 ON %4 "
                                  "FOR EACH ROW EXECUTE FUNCTION %1_keep()")
                       .arg(name, keyList, v, table);
        }
    }
    return out;
}

} // namespace db
