/*
 * Runs one SQL text against PostgreSQL and hands its rows out one step at a time, in SQLite's
 * manner. An ordinary statement is sent whole on the session's own connection and its full result
 * kept; a streamed one reads through a cursor on the session's reading connection, a page at a
 * time. Either way the rows at hand sit in result_ with row_ as the current one, and the column
 * readers go through cell() to reach them. Bind before the first step: ran_ keeps later steps from
 * sending the statement again until reset().
 */
#include "platform/db/pg/statement.h"

#include "platform/db/error.h"
#include "platform/db/pg/session.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <utility>

namespace db {

namespace {

// Type oids of the server's catalogue.
constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
                   kFloat8 = 701, kVarchar = 1043, kDate = 1082, kNumeric = 1700;

} // namespace

PgStatement::PgStatement(PgSession* session, QString sql, QStringList names, bool returningId,
                         bool readOnly)
    : session_(session), sql_(sql.toUtf8()), names_(std::move(names)), returningId_(returningId),
      readOnly_(readOnly)
{
    // Until bound, a parameter goes out as NULL with type 0, which leaves the type for the server
    // to infer.
    values_.resize(names_.size());
    nulls_.fill(true, names_.size());
    types_.fill(0, names_.size());
}

PgStatement::~PgStatement()
{
    // The cursor counts towards the reading transaction, so it must be given back before the
    // statement goes.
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

// Positions count from 1. One past the known names widens the lists: with two names, binding 5
// leaves 3 and 4 as unnamed NULLs. A null `value` binds NULL.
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

// The old bytes stay in values_ but are not sent, since step() passes a null pointer wherever
// nulls_ is set.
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
            // These pointers lead into values_, which must not change until run() returns.
            vals[i] = nulls_[i] ? nullptr : values_[i].constData();
            lens[i] = int(values_[i].size());
        }
        // The server gives up the whole transaction on a refused statement, SQLite
        // only the statement: a savepoint makes the server do as SQLite does, so that
        // what the transaction wrote before stays for its commit.
        if (!readOnly_)
            session_->sendCommand();
        // SAVEPOINT is refused outside a transaction block, and there a failed statement undoes
        // only itself anyway.
        const bool guard = savepoint_ && session_->inScope && session_->inTransaction();
        if (guard)
            session_->exec(QStringLiteral("SAVEPOINT mervano_step"));
        PGresult* r = nullptr;
        try {
            r = session_->run(sql_, n, types_.constData(), vals.data(), lens.data());
        } catch (const Error&) {
            // ROLLBACK TO leaves the savepoint itself standing, hence the RELEASE after it. A
            // failure here is swallowed so that the caller gets the statement's own error; on a
            // lost connection there is nothing to roll back to.
            if (guard && session_->connected()) {
                try {
                    session_->exec(QStringLiteral(
                        "ROLLBACK TO SAVEPOINT mervano_step; RELEASE SAVEPOINT mervano_step"));
                } catch (const Error&) {
                }
            }
            throw;
        }
        if (guard) {
            // Without the release each guarded step would leave one more savepoint nested in the
            // transaction.
            try {
                session_->exec(QStringLiteral("RELEASE SAVEPOINT mervano_step"));
            } catch (const Error&) {
                PQclear(r);
                throw;
            }
        }
        ran_ = true;
        // The returned ids serve changes_ and lastId_ and are not shown as rows, so step() answers
        // false as for a plain write. With no row returned lastId_ keeps its earlier value.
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
            // PQcmdTuples gives an empty text for commands that count no rows, which reads as 0.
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

// Bindings and the described columns survive; the next step() runs the statement afresh.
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
    // The cursor lives in the reader's transaction, so beginCursor() comes before DECLARE. Cursors
    // of several statements share that transaction, and the running number keeps their names
    // apart.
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
        PQclear(r->run("DECLARE " + name + " NO SCROLL CURSOR FOR " + sql_, n, types_.constData(),
                       vals.data(), lens.data()));
        // Opened again after its transaction went: on to where it was.
        if (fetched_ > 0)
            PQclear(r->run("MOVE FORWARD " + QByteArray::number(fetched_) + " FROM " + name));
    } catch (const Error&) {
        // A refused command fails the whole transaction on the server, so the other cursors in it
        // are lost too.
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
    // The cursor is opened on the first page, and again when its transaction was abandoned or the
    // connection went. The flag drops first, so that if declareCursor() throws, closeCursor()
    // won't end a cursor that is no longer there.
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
    // The old page is freed only once the new one has arrived.
    if (result_)
        PQclear(result_);
    result_ = res;
    rows_ = PQntuples(res);
    row_ = -1;
    // Counts rows fetched, not rows stepped over: after pages of 256 and 1024 a reopened cursor
    // moves 1280 forward.
    fetched_ += rows_;
    // Must be compared before page_ grows. A page of exactly 256 rows leaves the end unknown, and
    // the next fetch then brings 0 rows and settles it. Sizes go 256, 1024, 4096, 8192 and stay
    // there.
    cursorDone_ = rows_ < page_;
    page_ = std::min(page_ * 4, kLargestPage);
}

// How many more steps need no trip to the server: on row 250 of a 256-row page, 5. Before the
// first step of a streamed read it is 0; where nothing more is to be fetched, the largest int.
int PgStatement::rowsAtHand() const
{
    // A page of a cursor read, with more behind it on the server.
    if (!streamed_ || !ran_ || cursorDone_)
        return streamed_ && !ran_ ? 0 : std::numeric_limits<int>::max();
    return std::max(0, rows_ - row_ - 1);
}

void PgStatement::closeCursor()
{
    if (!cursorOpen_)
        return;
    // Cleared first, so a second call, as from reset() and then the destructor, does not end the
    // cursor twice.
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
    // Past the last row, so cell() finds nothing after the end.
    row_ = rows_;
    return false;
}

// Learns the columns without running the statement; a result at hand already has them. The answer
// is kept in described_ for the statement's life.
void PgStatement::describe()
{
    if (result_ || described_)
        return;
    PGresult* r = session_->call(
        [this] { return PQprepare(session_->handle(), "", sql_.constData(), 0, nullptr); }, true);
    // Taken after call(), which may have opened a new connection in place of the one before.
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
        // A failed answer must not stay, or the next call would take it for the description.
        described_ = nullptr;
        throw Error(why);
    }
}

int PgStatement::columnCount()
{
    // A writing statement reports no columns, even when it returns ids to step().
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
        // The server's modifier for VARCHAR is the length plus 4: 44 gives VARCHAR(40). Without a
        // length it is -1, giving VARCHAR(0).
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

// Null for SQL NULL and equally for no current row or a column out of range. The pointer belongs
// to result_ and dies with it, for a streamed read as soon as the next page comes.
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
    // Whole numbers keep all their digits: 9007199254740993 compares equal as a double, and the
    // exact integer is returned. "1e3" reads as 1 by strtoll but 1000 by strtod, so the double
    // wins.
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
        // Given as the integer 1 or 0, not as a bool.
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

void PgStatement::bindInt64(int pos, qint64 v)
{
    const QByteArray b = QByteArray::number(v);
    bind(pos, &b, 20);
}

void PgStatement::bindDouble(int pos, double v)
{
    // 17 significant digits bring any finite double back unchanged from its text.
    const QByteArray b = QByteArray::number(v, 'g', 17);
    bind(pos, &b, 701);
}

} // namespace db
