/*
 * Checks, completes, creates and reads table files, each through a SQLite connection of its own. A
 * file is first judged by its header bytes and then by SQLite; missing indexes, kept sums and the
 * substring index are added in one transaction, and the substring index is filled later in small
 * steps. A new table is built under a temporary name and passes through prepare, finish and
 * publish in that order, so its real name appears only on a complete file. Reading goes row by row
 * in the order of Id.
 */
#include "platform/db/tablefile.h"

#include "platform/db/error.h"
#include "platform/db/sqlite/statement.h"
#include "platform/db/sqlite/functions.h"
#include "platform/process/os.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace db {

// Judges a file by its size and first 100 bytes, the length of the SQLite header, without opening
// a database. The tests go from the least data needed to the most, so each one may rely on those
// before it.
FileHeader readFileHeader(const QString& path)
{
    FileHeader h;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        h.error = f.errorString();
        return h;
    }
    const QByteArray header = f.read(100);
    h.size = f.size();
    f.close();
    static const QByteArray magic = QByteArrayLiteral("SQLite format 3\0");
    if (h.size == 0) {
        h.state = FileHeader::State::Empty;
        return h;
    }
    // The comparison is turned round so that a file shorter than the magic still passes if its
    // bytes agree: ten bytes "SQLite for" are reported as Short, not as NotATable.
    if (!magic.startsWith(header.left(magic.size()))) {
        h.state = FileHeader::State::NotATable;
        return h;
    }
    if (header.size() < 100) {
        h.state = FileHeader::State::Short;
        return h;
    }
    // Header numbers are big-endian: the bytes 10 00 give 16, then 16 * 256 + 0 = 4096. The caller
    // keeps at + n within the 100 bytes read.
    auto be = [&](int at, int n) {
        quint32 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | static_cast<quint8>(header[at + i]);
        return v;
    };
    // 65536 does not fit in two bytes, so the format stores it as 1.
    const quint32 pageSize = be(16, 2) == 1 ? 65536u : be(16, 2);
    // With pages of 4096 bytes and a count of 10, 40960 bytes are expected, and a file of 36864 is
    // cut short. The product is 64-bit, as large files pass 4 GB.
    const qint64 expected = qint64(pageSize) * be(28, 4);
    // The header's page count holds only while both change counters agree.
    if (be(24, 4) == be(92, 4) && pageSize >= 512 && h.size < expected) {
        h.state = FileHeader::State::CutShort;
        h.expected = expected;
        return h;
    }
    h.state = FileHeader::State::Whole;
    return h;
}

QString otherVersion(const QString& file, int found, int expected, bool capital)
{
    return QStringLiteral("%1аблица \"%2\" другой версии (%3), программа работает с версией %4")
        .arg(capital ? QStringLiteral("Т") : QStringLiteral("т"), file)
        .arg(found)
        .arg(expected);
}

// Both values go in with one arg() call, so a "%1" in the file name is not replaced in its turn.
QString emptyTableFile(const QString& file, bool capital)
{
    return QStringLiteral("%1айл \"%2\" — пустой файл (0 байт), а не таблица программы")
        .arg(capital ? QStringLiteral("Ф") : QStringLiteral("ф"), file);
}

QString notProgramTable(const QString& file, const QString& why, bool capital)
{
    return QStringLiteral("%1айл \"%2\" — не таблица программы (%3)")
        .arg(capital ? QStringLiteral("Ф") : QStringLiteral("ф"), file, why);
}

QString lockFileOf(const QString& tableFile)
{
    return tableFile + QStringLiteral(".lck");
}

// The suffix is taken from lockFileOf(), so the two cannot drift apart. What remains without it
// must be a table file of the schema; a stray .lck file is not claimed.
bool isLockFile(const QString& name, const Schema& schema)
{
    const QString suffix = lockFileOf(QString());
    return name.endsWith(suffix, Qt::CaseInsensitive)
           && schema.tableOfFile(name.chopped(suffix.size()));
}

// Returns the first problem found, or an empty string for a usable table. The cheap tests come
// first: the header, then the version, and only then the integrity check, which reads the whole
// file.
QString tableFileProblem(const QString& path, const TableDef& table, int formatVersion)
{
    const QString file = QFileInfo(path).fileName();
    const FileHeader header = readFileHeader(path);
    switch (header.state) {
    case FileHeader::State::Unreadable:
        return QStringLiteral("файл \"%1\" не читается: %2").arg(file, header.error);
    case FileHeader::State::Empty:
        return emptyTableFile(file, false);
    case FileHeader::State::NotATable:
        return notProgramTable(file, QStringLiteral("не база данных SQLite"), false);
    case FileHeader::State::Short:
        return QStringLiteral("файл \"%1\" обрезан").arg(file);
    case FileHeader::State::CutShort:
        return QStringLiteral("файл \"%1\" обрезан: %2 байт из %3")
            .arg(file)
            .arg(header.size)
            .arg(header.expected);
    case FileHeader::State::Whole:
        break;
    }

    sqlite3* h = nullptr;
    // immutable: no journal is looked for or made, nothing is written.
    const QByteArray uri =
        QByteArray("file:")
        + QFileInfo(path).absoluteFilePath().toUtf8().toPercentEncoding("/")
        + "?mode=ro&immutable=1";
    int rc = sqlite3_open_v2(uri.constData(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Runs a query to its end, keeping the first column of the first row and the number of rows.
    // SQLITE_DONE is turned into SQLITE_OK, so callers have one success code to test.
    auto query = [&](const QByteArray& sql, QString* first, int* rows) {
        sqlite3_stmt* st = nullptr;
        int r = sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr);
        int n = 0;
        if (r == SQLITE_OK) {
            while ((r = sqlite3_step(st)) == SQLITE_ROW) {
                if (n++ == 0 && first)
                    *first = QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            }
        }
        sqlite3_finalize(st);
        if (rows)
            *rows = n;
        return r == SQLITE_DONE ? SQLITE_OK : r;
    };
    QString problem;
    QString value;
    int rows = 0;
    if (rc != SQLITE_OK) {
        problem = QStringLiteral("файл \"%1\" не открывается: %2")
                      .arg(file, QString::fromUtf8(sqlite3_errstr(rc)));
    } else if ((rc = query("PRAGMA user_version", &value, nullptr)) != SQLITE_OK) {
        // A version of 0 is SQLite's default, so the file was never marked as a table of the
        // program; it is told apart from a table of another version.
        problem = QStringLiteral("файл \"%1\" не является таблицей базы данных или повреждён (%2)")
                      .arg(file, QString::fromUtf8(sqlite3_errmsg(h)));
    } else if (value.toInt() == 0) {
        problem = notProgramTable(file, QStringLiteral("база данных SQLite без версии таблиц программы"), false);
    } else if (value.toInt() != formatVersion) {
        problem = otherVersion(file, value.toInt(), formatVersion, false);
    } else if (query("PRAGMA integrity_check", &value, &rows) != SQLITE_OK || value != "ok") {
        problem = QStringLiteral("таблица \"%1\" повреждена: %2")
                      .arg(file, value.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(h)) : value);
    } else if (query("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '"
                         + table.name.toLower().toUtf8() + "'",
                     nullptr, &rows)
                   != SQLITE_OK
               || rows == 0) {
        problem =
            QStringLiteral("файл \"%1\" не содержит таблицы %2").arg(file, table.name.toLower());
    }
    sqlite3_close_v2(h);
    return problem;
}

// Adds what the schema asks for and the file lacks, in one transaction. False means that the file
// did not open or a statement failed; in the second case the rollback leaves it as it was.
bool completeTableFile(const QString& path, const TableDef& table)
{
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &h, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        sqlite3_close_v2(h);
        return false;
    }
    sqlite3_busy_timeout(h, 2000);
    // Names are kept in lower case, since SQLite compares them without regard to case and the
    // schema may spell them otherwise.
    QSet<QString> have;
    QHash<QString, QString> triggers; // name -> its statement
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT lower(name), type, sql FROM sqlite_schema", -1, &st, nullptr)
        == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            have.insert(name);
            if (qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "trigger") == 0)
                triggers.insert(name, QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2))));
        }
    }
    sqlite3_finalize(st);
    QStringList todo;
    for (const IndexDef& i : table.indexes)
        if (!i.serverOnly && !have.contains(i.name.toLower()))
            todo << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(i.name, table.name, i.field);
    for (const KeptSumDef& k : table.keptSums) {
        // A kept sum counts as whole only with its triggers, its table, its key index and its
        // other indexes all present.
        QStringList parts = keptSumTriggers(k);
        parts << k.name << k.keyIndex;
        for (const IndexDef& i : k.indexes)
            parts << i.name;
        bool whole = true;
        for (const QString& p : std::as_const(parts))
            whole = whole && have.contains(p.toLower());
        if (whole)
            continue;
        // Half a kept sum is no sum: it is made again from the rows.
        for (const QString& t : keptSumTriggers(k))
            todo << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(t);
        todo << QStringLiteral("DROP TABLE IF EXISTS %1").arg(k.name);
        todo << keptSumStatements(table, k);
    }
    if (!table.substringFields.isEmpty()) {
        // An index of another version (other fields, other letters), or none, is
        // made again empty, and filled by a build in steps (SubstringIndexBuild), so
        // that the file opens at once; a build under way goes on where it stopped.
        auto same = [&](const QStringList& made) {
            // The triggers are compared by their text, so a change of fields shows even though the
            // names are the same. The trigger statements start at place 2 of the list, hence 2 +
            // i.
            bool yes = have.contains(substringIndexName(table.name).toLower());
            const QStringList trig = substringIndexTriggers(table);
            for (int i = 0; i < trig.size(); ++i)
                yes = yes && triggers.value(trig[i].toLower()) == made[2 + i];
            return yes;
        };
        // During a build the triggers have another text than after it, so the comparison must know
        // which set to expect; otherwise a half-done build would be thrown away at each opening.
        const bool building = have.contains(substringIndexBuildName(table.name).toLower());
        if (!same(substringIndexStatements(table, building))) {
            for (const QString& t : substringIndexTriggers(table))
                todo << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(t);
            todo << QStringLiteral("DROP TABLE IF EXISTS %1").arg(substringIndexName(table.name));
            todo << QStringLiteral("DROP TABLE IF EXISTS %1").arg(substringIndexBuildName(table.name));
            todo << substringIndexStatements(table, true);
        }
    }
    bool ok = true;
    // A file that lacks nothing is not locked for writing at all.
    if (!todo.isEmpty()) {
        // IMMEDIATE takes the write lock at the start, so a busy file fails here and not halfway
        // through the list.
        todo.prepend(QStringLiteral("BEGIN IMMEDIATE"));
        todo << QStringLiteral("COMMIT");
        for (const QString& sql : std::as_const(todo)) {
            if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
                ok = false;
                break;
            }
        }
    }
    sqlite3_close_v2(h);
    return ok;
}

struct SubstringIndexBuild::Impl {
    // A reference: the table definition must outlive the build.
    const TableDef& table;
    sqlite3* h = nullptr;
    bool pending = false;
    qint64 first = 0, last = 0, upto = 0;
    bool busy = false;
    QString error;

    explicit Impl(const TableDef& t) : table(t) {}
    bool exec(const QString& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) == SQLITE_OK)
            return true;
        error = QString::fromUtf8(err ? err : sqlite3_errmsg(h));
        sqlite3_free(err);
        return false;
    }
    // Gives `otherwise` on a failed query, on no row and on NULL, which is what min() and max()
    // return over an empty table. It does not set `error`.
    qint64 value(const QString& sql, qint64 otherwise)
    {
        sqlite3_stmt* st = nullptr;
        qint64 v = otherwise;
        if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
};

// Picks up a build that completeTableFile() has left in the file, recognised by its build table.
// If the file does not open or no build is recorded, pending() stays false and step() does
// nothing.
SubstringIndexBuild::SubstringIndexBuild(const QString& path, const TableDef& table)
    : d_(std::make_unique<Impl>(table))
{
    if (table.substringFields.isEmpty()
        || sqlite3_open_v2(path.toUtf8().constData(), &d_->h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return;
    // Short: a commit that waits for readers keeps new ones out meanwhile, so a
    // step that finds the file busy gives way and is tried again later.
    sqlite3_busy_timeout(d_->h, 100);
    const QString key = table.fields.first().name;
    d_->pending = d_->value(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = '%1'")
                                .arg(substringIndexBuildName(table.name)),
                            0)
                  > 0;
    if (!d_->pending)
        return;
    d_->first = d_->value(QStringLiteral("SELECT min(%1) FROM %2").arg(key, table.name), 0);
    d_->last = d_->value(QStringLiteral("SELECT max(%1) FROM %2").arg(key, table.name), 0);
    // The build table records how far the filling got, so a build goes on where an earlier process
    // stopped.
    d_->upto = d_->value(QStringLiteral("SELECT upto FROM %1").arg(substringIndexBuildName(table.name)), d_->first);
}

SubstringIndexBuild::~SubstringIndexBuild()
{
    sqlite3_close_v2(d_->h);
}

bool SubstringIndexBuild::pending() const
{
    return d_->pending;
}

double SubstringIndexBuild::progress() const
{
    if (!d_->pending)
        return 1;
    // A table with one row or none has no range to divide by.
    if (d_->last <= d_->first)
        return 0;
    // Measured by key, not by rows: with keys from 1 to 1001 and upto at 501 it is 500 / 1000 =
    // 0.5. The clamp covers an upto that lies before the first key.
    return std::clamp(double(d_->upto - d_->first) / double(d_->last - d_->first), 0.0, 1.0);
}

bool SubstringIndexBuild::busy() const
{
    return d_->busy;
}

const QString& SubstringIndexBuild::error() const
{
    return d_->error;
}

// Indexes the next `rows` rows and returns true while there is more to do, including when the file
// was busy. False means done if error() is empty, and failed otherwise; after a failure further
// calls do nothing. `rows` must be above zero, as LIMIT 0 finds no row and that reads as the end
// of the table.
bool SubstringIndexBuild::step(int rows)
{
    if (!d_->pending || !d_->error.isEmpty())
        return false;
    const TableDef& t = d_->table;
    const QString key = t.fields.first().name;
    const QString build = substringIndexBuildName(t.name);
    // Each step in a transaction of its own: the program's writes come in between,
    // and the triggers keep the rows up to the step's end from then on.
    d_->busy = false;
    // Has to be asked right after the failed call, while errcode still speaks of it. The rollback
    // undoes the step whole, and clearing the error lets the next call try it again.
    auto busy = [&] {
        if ((sqlite3_errcode(d_->h) & 0xff) != SQLITE_BUSY)
            return false;
        sqlite3_exec(d_->h, "ROLLBACK", nullptr, nullptr, nullptr);
        d_->error.clear();
        d_->busy = true;
        return true;
    };
    if (!d_->exec(QStringLiteral("BEGIN IMMEDIATE")))
        return busy();
    // Read again inside: another program on the directory may have gone on.
    const qint64 from = d_->value(QStringLiteral("SELECT upto FROM %1").arg(build), d_->upto);
    // Limits by the number of rows, not by a span of keys, so gaps cost nothing: with keys 1, 2,
    // 3, 10, 11, from = 2 and rows = 2, the step takes 3 and 10.
    const QString range = QStringLiteral(" WHERE %1 > %2 ORDER BY %1 LIMIT %3").arg(key).arg(from).arg(rows);
    // The last key of that range. With no rows left max() gives NULL, value() returns `from`, and
    // the step turns to finishing.
    const qint64 upto = d_->value(
        QStringLiteral("SELECT max(%1) FROM (SELECT %1 FROM %2%3)").arg(key, t.name, range), from);
    bool ok;
    if (upto > from) {
        // The fill and the new mark share a transaction: apart, a break between them would index
        // the rows twice or skip them.
        ok = d_->exec(substringIndexFill(t, range)) && d_->exec(QStringLiteral("UPDATE %1 SET upto = %2").arg(build).arg(upto));
    } else {
        // Every row is in: the triggers keep all of them from now on.
        const QStringList made = substringIndexStatements(t);
        ok = true;
        for (const QString& trig : substringIndexTriggers(t))
            ok = ok && d_->exec(QStringLiteral("DROP TRIGGER %1").arg(trig));
        for (int i = 2; i < made.size(); ++i)
            ok = ok && d_->exec(made[i]);
        ok = ok && d_->exec(QStringLiteral("DROP TABLE %1").arg(build));
    }
    if (!ok || !d_->exec(QStringLiteral("COMMIT"))) {
        if (busy())
            return true;
        const QString why = d_->error;
        sqlite3_exec(d_->h, "ROLLBACK", nullptr, nullptr, nullptr);
        d_->error = why;
        return false;
    }
    d_->upto = upto;
    // Rows added during the build may lie beyond the last key seen at the start; progress()
    // follows them.
    d_->last = std::max(d_->last, upto);
    if (upto <= from)
        d_->pending = false;
    return d_->pending;
}

struct NewTableFile::Impl {
    QString fileName;
    QString finalPath;
    QString tempPath;
    QStringList later; // statements run after the rows (indexes)
    int formatVersion = 0;
    sqlite3* db = nullptr;
    bool published = false;

    // Never returns, so callers need no path after it.
    [[noreturn]] void fail(const QString& why) const
    {
        throw Error(QStringLiteral("не удалось создать таблицу \"%1\": %2").arg(fileName, why));
    }
    void exec(const QString& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QString msg = QString::fromUtf8(err);
            sqlite3_free(err);
            fail(msg);
        }
    }
};

// Opens the temporary file and creates the bare table inside a transaction that stays open for the
// caller's inserts until finish().
NewTableFile::NewTableFile(const QString& dir, const TableDef& table, int formatVersion)
    : d_(std::make_unique<Impl>())
{
    d_->fileName = table.fileName;
    d_->formatVersion = formatVersion;
    d_->finalPath = QDir(dir).filePath(d_->fileName);
    // In the same directory as the final file, so that publish() can link or rename it within one
    // file system. The process number keeps two running programs apart; a leftover of the same
    // name is removed first.
    d_->tempPath =
        QDir(dir).filePath(QStringLiteral(".%1.init-%2").arg(d_->fileName).arg(getpid()));
    QFile::remove(d_->tempPath);

    const QByteArray path = d_->tempPath.toUtf8();
    if (sqlite3_open_v2(path.constData(), &d_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr)
        != SQLITE_OK) {
        // Copied before the close, which frees the handle the message belongs to.
        const QString msg = QString::fromUtf8(sqlite3_errmsg(d_->db));
        sqlite3_close(d_->db);
        d_->db = nullptr;
        d_->fail(msg);
    }
    // The file is new and only published once complete: no rollback journal needed.
    d_->exec(QStringLiteral("PRAGMA journal_mode=OFF"));
    d_->exec(QStringLiteral("PRAGMA synchronous=OFF"));
    d_->exec(QStringLiteral("BEGIN"));

    const QStringList statements = createStatements(table);
    if (table.fields.isEmpty())
        d_->fail(QStringLiteral("нет описания таблицы"));
    // Tables first; indexes are cheaper to build over rows already in place.
    d_->exec(statements.first());
    d_->later = statements.mid(1);
}

// Without finish() the connection is still open and is closed first; without publish() the
// temporary file is removed, so an abandoned table leaves nothing behind.
NewTableFile::~NewTableFile()
{
    if (d_->db)
        sqlite3_close(d_->db);
    if (!d_->published)
        QFile::remove(d_->tempPath);
}

const QString& NewTableFile::fileName() const
{
    return d_->fileName;
}

// The statement belongs to the caller and must be destroyed before finish(), which cannot close
// the connection while one is alive.
Statement NewTableFile::prepare(const QString& sql)
{
    sqlite3_stmt* st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(d_->db, utf8.constData(), int(utf8.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        d_->fail(QString::fromUtf8(sqlite3_errmsg(d_->db)));
    }
    return makeStatement(st, d_->db, false, d_->fileName);
}

// Builds the indexes over the inserted rows, marks the version that tableFileProblem() looks for,
// commits and closes.
void NewTableFile::finish()
{
    for (const QString& sql : std::as_const(d_->later))
        d_->exec(sql);
    d_->exec(QStringLiteral("PRAGMA user_version = %1").arg(d_->formatVersion));
    d_->exec(QStringLiteral("COMMIT"));
    // sqlite3_close, unlike close_v2, refuses while statements remain. The handle then stays
    // valid, so its message can still be read.
    if (sqlite3_close(d_->db) != SQLITE_OK)
        d_->fail(QString::fromUtf8(sqlite3_errmsg(d_->db)));
    // Marks the connection as closed, so that the destructor does not close it again.
    d_->db = nullptr;
    // Complete on disk before it gets its real name.
    proc::os::syncPath(d_->tempPath);
}

// Gives the finished file its real name; to be called after finish().
void NewTableFile::publish()
{
    // A hard link refuses an existing name, so a table that appeared meanwhile is kept.
    if (!proc::os::hardLink(d_->tempPath, d_->finalPath)) {
        // Saved at once, as the calls that follow may change errno.
        const int err = errno;
        // File systems without hard links: check, then rename.
        const bool noLinks = err == EPERM || err == ENOTSUP || err == EXDEV || err == EMLINK;
        if (!noLinks || QFileInfo::exists(d_->finalPath)
            || !proc::os::renameNoReplace(d_->tempPath, d_->finalPath))
            throw Error(QStringLiteral("не удалось создать файл таблицы %1: %2")
                            .arg(d_->finalPath, QString::fromLocal8Bit(strerror(err))));
        d_->published = true;
        return;
    }
    // Set before the temporary name is removed: from the link on, the table exists under its real
    // name and unpublish() has to know it.
    d_->published = true;
    proc::os::removeFile(d_->tempPath);
}

// Takes back a table that this object published. Without the flag it would delete a file of the
// same name that somebody else had made.
void NewTableFile::unpublish()
{
    if (d_->published)
        QFile::remove(d_->finalPath);
    d_->published = false;
}

struct TableFileRows::Impl {
    QString fileName;
    sqlite3* h = nullptr;
    sqlite3_stmt* st = nullptr;

    // Also when the constructor throws.
    ~Impl()
    {
        // The statement is finalized before its connection is closed; both calls accept null, so a
        // half-built object is cleaned up too.
        sqlite3_finalize(st);
        sqlite3_close_v2(h);
    }
    [[noreturn]] void fail() const
    {
        throw Error(QStringLiteral("%1: %2").arg(fileName, QString::fromUtf8(sqlite3_errmsg(h))));
    }
};

// Opens the table read-only and prepares the reading; the first next() moves to the first row.
TableFileRows::TableFileRows(const QString& dir, const TableDef& t) : d_(std::make_unique<Impl>())
{
    d_->fileName = t.fileName;
    const QString path = QDir(dir).filePath(t.fileName);
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("Не найдена таблица \"%1\" в каталоге %2").arg(t.fileName, dir));
    if (sqlite3_open_v2(path.toUtf8().constData(), &d_->h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        d_->fail();
    // The columns are named in the order of t.fields, so a column number is also the field's place
    // in the schema, whatever the order in the file.
    QStringList cols;
    for (const FieldDef& f : t.fields)
        cols << f.name.toLower();
    const QByteArray select =
        QStringLiteral("SELECT %1 FROM %2 ORDER BY Id").arg(cols.join(QLatin1Char(',')), t.name).toUtf8();
    if (sqlite3_prepare_v2(d_->h, select.constData(), -1, &d_->st, nullptr) != SQLITE_OK)
        d_->fail();
}

TableFileRows::~TableFileRows() = default;

// The column calls below are valid only after this has returned true. A read failure throws, so
// false means the real end of the rows.
bool TableFileRows::next()
{
    const int rc = sqlite3_step(d_->st);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        d_->fail();
    return false;
}

// To be asked before the value is read, since a conversion leaves the type undefined. Blobs count
// as Text.
TableFileRows::Kind TableFileRows::kind(int col) const
{
    switch (sqlite3_column_type(d_->st, col)) {
    case SQLITE_NULL: return Kind::Null;
    case SQLITE_INTEGER: return Kind::Integer;
    case SQLITE_FLOAT: return Kind::Float;
    default: return Kind::Text;
    }
}

qint64 TableFileRows::integer(int col) const
{
    return sqlite3_column_int64(d_->st, col);
}

double TableFileRows::real(int col) const
{
    return sqlite3_column_double(d_->st, col);
}

// The pointer belongs to SQLite and holds until the next call of next() or a conversion of the
// same column, so the caller copies what it keeps. NULL gives a null pointer and size 0. The size
// is taken after the text, whose fetch may convert the value.
const char* TableFileRows::text(int col, qsizetype* size) const
{
    const char* v = reinterpret_cast<const char*>(sqlite3_column_text(d_->st, col));
    *size = sqlite3_column_bytes(d_->st, col);
    return v;
}

} // namespace db
