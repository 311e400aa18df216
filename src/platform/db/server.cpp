/*
 * Moves a whole set of tables between SQLite table files and a PostgreSQL database, streaming rows
 * through COPY in its text form. create() makes the tables and can fill them from a directory, all
 * in one transaction, so a failure on the way rolls back to the empty database. copyToDirectory()
 * goes the other way, reading everything in one snapshot and publishing the new files only after
 * the last read has succeeded. Both rely on the same rule for COPY: once started it must be read
 * to its end through finishCopy() before the connection takes another command. The remaining
 * functions make or drop a database, read a single value and point a connection string at another
 * database.
 */
#include "platform/db/server.h"

#include "platform/db/error.h"
#include "platform/db/pg/session.h"
#include "platform/db/pg/tables.h"
#include "platform/db/tablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>
#include <memory>
#include <vector>

namespace db::server {

namespace {

// A value in COPY's text form: the four characters that end a field or a row, and
// the backslash that escapes them.
void appendCopyText(QByteArray& line, const char* v, qsizetype n)
{
    // Going byte by byte suits UTF-8, where bytes of longer characters are never equal to these
    // ASCII ones. Escaping the backslash also keeps a text that reads \N apart from COPY's NULL:
    // it goes out as \\N.
    for (qsizetype i = 0; i < n; ++i) {
        const char c = v[i];
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c; break;
        }
    }
}

// The error of the copy running on `conn`, read to its end so the connection can go on.
QString finishCopy(PGconn* conn)
{
    // An empty result means the copy succeeded. The loop must run until PQgetResult gives null,
    // and the first failure is the one kept.
    QString why;
    while (PGresult* r = PQgetResult(conn)) {
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && why.isEmpty()) {
            // The primary field is the bare message without severity or context; results that
            // libpq makes itself may lack it.
            const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            why = QString::fromUtf8(primary ? primary : PQerrorMessage(conn)).trimmed();
            // Falls back to the status name, so that a failure never comes back as the empty text
            // that means success.
            if (why.isEmpty())
                why = QString::fromUtf8(PQresStatus(st));
        }
        PQclear(r);
    }
    return why;
}

// One table file's rows into the server's table of the same name, by COPY.
void copyTableIn(PgSession& pg, const QString& dir, const TableDef& t)
{
    // Reads the rows by Id and sends them in large pieces. Failures before COPY starts throw at
    // once; after that they are collected in `why`, because the copy has to be ended first.
    const QString path = QDir(dir).filePath(t.fileName);
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("Не найдена таблица \"%1\" в каталоге %2").arg(t.fileName, dir));
    sqlite3* h = nullptr;
    // SQLite usually gives a handle even when opening fails; the message is read from it, and it
    // still has to be closed.
    if (sqlite3_open_v2(path.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_close_v2(h);
        throw Error(QStringLiteral("%1: %2").arg(t.fileName, why));
    }
    // Declared before the statement's guard, so the statement is finalized first on the way out.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> keep(h, sqlite3_close_v2);
    QStringList cols;
    for (const FieldDef& f : t.fields)
        cols << f.name.toLower();
    sqlite3_stmt* st = nullptr;
    // The same column list serves the SELECT and the COPY, which is why result column c is always
    // field c.
    const QByteArray select = QStringLiteral("SELECT %1 FROM %2 ORDER BY Id").arg(cols.join(QLatin1Char(',')), t.name).toUtf8();
    if (sqlite3_prepare_v2(h, select.constData(), -1, &st, nullptr) != SQLITE_OK)
        throw Error(QStringLiteral("%1: %2").arg(t.fileName, QString::fromUtf8(sqlite3_errmsg(h))));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> keepSt(st, sqlite3_finalize);

    PGconn* conn = pg.handle();
    const QByteArray copy = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(t.name.toLower(), cols.join(QLatin1Char(','))).toUtf8();
    PGresult* started = PQexec(conn, copy.constData());
    // From here the connection accepts only copy data until PQputCopyEnd.
    const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    if (!copying)
        throw Error(QStringLiteral("%1: %2").arg(t.fileName, QString::fromUtf8(PQerrorMessage(conn)).trimmed()));

    const int n = int(t.fields.size());
    QByteArray buf;
    buf.reserve(1 << 20);
    auto send = [&] {
        if (PQputCopyData(conn, buf.constData(), int(buf.size())) != 1)
            return false;
        buf.clear();
        return true;
    };
    QString why;
    int rc;
    // Leaving by the break below keeps rc at SQLITE_ROW; this is how the code after the loop tells
    // a failed send from the end of the rows or a read error.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            if (c)
                buf += '\t';
            const FieldDef& f = t.fields[c];
            // Goes by what the value is, not by the declared type, since a SQLite column may hold
            // values of another type.
            const int type = sqlite3_column_type(st, c);
            if (type == SQLITE_NULL) {
                buf += "\\N";
                continue;
            }
            if (type == SQLITE_FLOAT) {
                // Seventeen significant digits bring back the same double: 0.1 is sent as
                // 0.10000000000000001. The decimal sign is a point in any locale.
                buf += QByteArray::number(sqlite3_column_double(st, c), 'g', 17);
                continue;
            }
            if (type == SQLITE_INTEGER) {
                buf += QByteArray::number(sqlite3_column_int64(st, c));
                continue;
            }
            // The text is asked for before its length, so that the length is that of the UTF-8
            // form.
            const char* v = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            qsizetype len = sqlite3_column_bytes(st, c);
            // An empty text stays an empty text, apart from NULL: groups and
            // comparisons tell the two apart. A date column cannot hold one.
            if (len == 0 && f.type == FieldType::Date) {
                buf += "\\N";
                continue;
            }
            // Declared outside the block below because `v` may point into it until the value is
            // appended.
            QByteArray cut;
            if (f.type == FieldType::String && f.size > 0) {
                // The size counts QString characters, not bytes: with a size of 5, "Молоко" goes
                // as "Молок", which is 10 bytes. Shorter values are sent from SQLite's buffer
                // without a new copy.
                const QString s = QString::fromUtf8(v, len);
                if (s.size() > f.size) {
                    cut = s.left(f.size).toUtf8();
                    v = cut.constData();
                    len = cut.size();
                }
            }
            appendCopyText(buf, v, len);
        }
        buf += '\n';
        // Checked after whole rows, so a piece ends at a row boundary; it goes out from 1,044,480
        // bytes on.
        if (buf.size() >= (1 << 20) - 4096 && !send())
            break;
    }
    // Three endings: a SQLite read error, a failed send either in the loop or of the last piece,
    // or all rows sent.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        why = QStringLiteral("%1: %2").arg(t.fileName, QString::fromUtf8(sqlite3_errmsg(h)));
    else if (rc == SQLITE_ROW || (!buf.isEmpty() && !send()))
        why = QStringLiteral("%1: %2").arg(t.fileName, QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    // A failure on our side ends the copy with an error, so nothing of it is kept.
    PQputCopyEnd(conn, why.isEmpty() ? nullptr : "mervano-init: the copy was broken off");
    // Read before either throw below, so that create() can still send its ROLLBACK on this
    // connection.
    const QString server = finishCopy(conn);
    // The reason found on this side comes first; the server would only report that the copy was
    // broken off.
    if (!why.isEmpty())
        throw Error(why);
    if (!server.isEmpty())
        throw Error(QStringLiteral("%1: %2").arg(t.fileName, server));
}

// COPY's text form back into the bytes of a value.
QByteArray copyTextValue(const char* v, qsizetype n)
{
    QByteArray out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // A backslash in the last place has nothing to escape and is kept as it is.
        if (v[i] != '\\' || i + 1 == n) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        switch (c) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

void create(const QString& conninfo, const Schema& schema, const Lists& lists, const QString& fromDir)
{
    // Both refusals come before BEGIN, so they leave nothing to undo. After that the order is
    // tables, lists, rows, indexes, Id sequences, kept sums. With an empty `fromDir` the tables
    // stay empty, but the lists are stored all the same.
    PgSession pg(conninfo, schema, false);
    {
        // to_regclass gives NULL for a name that doesn't exist, where a plain reference would be
        // an error. Booleans arrive as "t" or "f".
        PGresult* r = pg.run("SELECT has_schema_privilege(current_schema(), 'CREATE'), current_user, "
                             "to_regclass('" + QByteArray(kPgFormatTable) + "') IS NOT NULL");
        const bool mayCreate = QByteArray(PQgetvalue(r, 0, 0)) == "t";
        const QString role = QString::fromUtf8(PQgetvalue(r, 0, 1));
        const bool made = QByteArray(PQgetvalue(r, 0, 2)) == "t";
        PQclear(r);
        if (!mayCreate)
            throw Error(QStringLiteral("Роли «%1» не разрешено создавать таблицы (%2): нужна роль "
                                       "владельца базы данных")
                            .arg(role, pg.where()));
        if (made)
            throw Error(QStringLiteral("В базе данных (%1) уже есть таблицы программы: ничего не изменено")
                            .arg(pg.where()));
    }
    // PostgreSQL includes CREATE TABLE and CREATE INDEX in a transaction, so a rollback removes
    // the tables along with their rows.
    pg.exec(QStringLiteral("BEGIN"));
    try {
        // Indexes are built after the rows are in: one sort each instead of a
        // growing tree per row.
        QStringList indexes;
        for (const QString& sql : pgCreateStatements(schema)) {
            // Only statements beginning with exactly CREATE INDEX wait; one beginning CREATE
            // UNIQUE INDEX would run at once. Without rows to copy, all run in the order given.
            if (!fromDir.isEmpty() && sql.startsWith(QLatin1String("CREATE INDEX")))
                indexes << sql;
            else
                pg.exec(sql);
        }
        const QByteArray insert = "INSERT INTO " + QByteArray(kPgListsTable) + " (name, content) VALUES ($1, $2)";
        for (const auto& [name, lines] : lists) {
            // Named variables, since `v` holds pointers into their bytes until the statement has
            // run. As parameters the texts need no quoting.
            const QByteArray n = name.toUtf8(), c = lines.join(QLatin1Char('\n')).toUtf8();
            const char* v[] = {n.constData(), c.constData()};
            PQclear(pg.run(insert, 2, nullptr, v, nullptr));
        }
        if (!fromDir.isEmpty())
            for (const TableDef& t : schema.tables)
                copyTableIn(pg, fromDir, t);
        for (const QString& sql : indexes)
            pg.exec(sql);
        // New rows get Ids above every copied one, as the table files hand them out.
        for (const TableDef& t : schema.tables)
            pg.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), m) "
                                   "FROM (SELECT max(id) AS m FROM %1) x WHERE m IS NOT NULL")
                        .arg(t.name.toLower()));
        // Summed once from the copied rows; kept by their triggers from here on.
        for (const QString& sql : pgKeptSumStatements(schema))
            pg.exec(sql);
        // Inside the try, so a deferred failure that shows only at COMMIT is reported like the
        // others.
        pg.exec(QStringLiteral("COMMIT"));
    } catch (const Error& e) {
        // The rollback can fail too, for instance when the connection is gone; that second error
        // is dropped so the first one reaches the caller.
        try {
            pg.exec(QStringLiteral("ROLLBACK"));
        } catch (const Error&) {
        }
        throw Error(QStringLiteral("%1 (%2); ничего не изменено").arg(e.message(), pg.where()));
    }
}

Lists copyToDirectory(const QString& conninfo, const Schema& schema, const QString& dir)
{
    // Each table is streamed into a new file of its own, and all files are held back until the
    // lists are read and the transaction has ended. An error at any earlier point leaves before
    // publishAll().
    PgSession pg(conninfo, schema, true);
    // Checks every table before the first file is made.
    for (const TableDef& t : schema.tables) {
        const QString why = pg.tableProblem(t.name);
        if (!why.isEmpty())
            throw Error(why);
    }
    // One snapshot for all the tables and the lists.
    pg.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    std::vector<std::unique_ptr<NewTableFile>> files;
    for (const TableDef& t : schema.tables) {
        auto file = std::make_unique<NewTableFile>(dir, t, schema.formatVersion);
        QStringList cols, marks;
        for (int i = 0; i < t.fields.size(); ++i) {
            cols << t.fields[i].name;
            // Parameters are numbered from 1, so field i binds to ?i+1; one prepared INSERT then
            // serves all rows of the table.
            marks << QStringLiteral("?%1").arg(i + 1);
        }
        Statement ins = file->prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                          .arg(t.name, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        PGconn* conn = pg.handle();
        const QByteArray copy = QStringLiteral("COPY (SELECT %1 FROM %2 ORDER BY id) TO STDOUT")
                                    .arg(cols.join(QLatin1Char(',')).toLower(), t.name.toLower())
                                    .toUtf8();
        PGresult* started = PQexec(conn, copy.constData());
        const bool copying = PQresultStatus(started) == PGRES_COPY_OUT;
        PQclear(started);
        if (!copying)
            throw Error(QStringLiteral("%1 (%2): %3")
                            .arg(t.name, pg.where(), QString::fromUtf8(PQerrorMessage(conn)).trimmed()));
        const int n = int(t.fields.size());
        char* line = nullptr;
        int len;
        try {
            // A positive length is one row in memory that libpq allocated and this loop must free;
            // -1 is the regular end and -2 an error.
            while ((len = PQgetCopyData(conn, &line, 0)) > 0) {
                // One row a line, ended by a newline; fields split by tabs.
                qsizetype from = 0;
                const qsizetype end = line[len - 1] == '\n' ? len - 1 : len;
                // Splitting at raw tabs is enough, because a tab within a value arrives escaped.
                // The three fields 7, \N and an empty one give "7", NULL and an empty text.
                for (int c = 0; c < n; ++c) {
                    qsizetype to = from;
                    while (to < end && line[to] != '\t')
                        ++to;
                    const char* v = line + from;
                    const qsizetype vn = to - from;
                    from = to + 1;
                    // Tested on the raw bytes, before any unescaping: a text that really reads \N
                    // arrives as \\N, three bytes long.
                    if (vn == 2 && v[0] == '\\' && v[1] == 'N') {
                        ins.bindNull(c + 1);
                        continue;
                    }
                    switch (t.fields[c].type) {
                    case FieldType::AutoInc:
                    case FieldType::Integer:
                    {
                        qint64 x = 0;
                        // from_chars works on a range, which these fields need, as they end at a
                        // tab and not at a zero byte.
                        std::from_chars(v, v + vn, x);
                        ins.bindInt64(c + 1, x);
                    }
                        break;
                    case FieldType::Float:
                    {
                        // Not strtod: the program runs in a locale with a decimal comma.
                        double x = 0;
                        std::from_chars(v, v + vn, x);
                        ins.bindDouble(c + 1, x);
                    }
                        break;
                    default:
                        ins.bindUtf8(c + 1, copyTextValue(v, vn));
                        break;
                    }
                }
                PQfreemem(line);
                // Cleared at once, so that the handler below doesn't free the same row again when
                // step() throws.
                line = nullptr;
                ins.step();
                // Makes the statement ready for new values. Every parameter is bound again for
                // each row, as NULL or a value, so nothing carries over from the row before.
                ins.reset();
            }
        } catch (...) {
            if (line)
                PQfreemem(line);
            // The rest of the rows are read and dropped so the connection closes cleanly.
            while ((len = PQgetCopyData(conn, &line, 0)) > 0)
                PQfreemem(line);
            finishCopy(conn);
            throw;
        }
        // Taken before finishCopy(), whose calls can replace the connection's message.
        const QString why = len == -2 ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : QString();
        const QString server = finishCopy(conn);
        if (!why.isEmpty() || !server.isEmpty())
            throw Error(QStringLiteral("%1 (%2): %3").arg(t.name, pg.where(), why.isEmpty() ? server : why));
        // The INSERT is ended first, so that finish() doesn't meet a statement still open on the
        // file.
        ins.finalize();
        file->finish();
        files.push_back(std::move(file));
    }
    Lists lists;
    PGresult* r = pg.run("SELECT name, content FROM " + QByteArray(kPgListsTable) + " ORDER BY name");
    for (int row = 0; row < PQntuples(r); ++row)
    {
        const QString content = QString::fromUtf8(PQgetvalue(r, row, 1));
        // The reverse of the join in create(). Splitting an empty text would give one empty line,
        // so it is turned into an empty list instead.
        lists.append({QString::fromUtf8(PQgetvalue(r, row, 0)),
                      content.isEmpty() ? QStringList() : content.split(QLatin1Char('\n'))});
    }
    PQclear(r);
    // Ends the snapshot before publishing; if this fails, no file has been published yet.
    pg.exec(QStringLiteral("COMMIT"));
    publishAll(files);
    return lists;
}

// PostgreSQL refuses CREATE DATABASE inside a transaction, so it is sent on its own. template0
// allows UTF8 whatever encoding the server's default template has.
void createDatabase(const QString& adminConninfo, const QString& name)
{
    PgSession pg(adminConninfo, Schema{}, false);
    pg.exec(QStringLiteral("CREATE DATABASE \"%1\" ENCODING 'UTF8' TEMPLATE template0").arg(name));
}

// A missing database is no error, and FORCE ends other sessions still connected to it, which would
// otherwise block the drop.
void dropDatabase(const QString& adminConninfo, const QString& name)
{
    PgSession pg(adminConninfo, Schema{}, false);
    pg.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name));
}

// "<no row>" tells an empty result from a first value that is NULL. Rows after the first are not
// read.
QVariant firstValue(const QString& conninfo, const Schema& schema, const QString& sql)
{
    PgSession pg(conninfo, schema, true);
    Statement st = pg.prepare(sql);
    return st.step() ? st.columnValue(0) : QVariant(QStringLiteral("<no row>"));
}

// Needs the keyword form of a connection string, not a URI: "host=h dbname=a" with the name b ends
// in dbname='b', which takes effect.
QString withDatabase(const QString& conninfo, const QString& name)
{
    // libpq takes the last value of a keyword given twice.
    return conninfo + QStringLiteral(" dbname='%1'").arg(name);
}

} // namespace db::server
