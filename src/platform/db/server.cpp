#include "platform/db/server.h"

#include "platform/db/error.h"
#include "platform/db/pg_engine.h"
#include "platform/db/tablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>
#include <vector>

namespace db::server {

namespace {

// One table file's rows into the server's table of the same name.
void copyTableIn(PgSession& pg, const QString& dir, const TableDef& t)
{
    const QString path = QDir(dir).filePath(t.fileName);
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("Не найдена таблица \"%1\" в каталоге %2").arg(t.fileName, dir));
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_close_v2(h);
        throw Error(QStringLiteral("%1: %2").arg(t.fileName, why));
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> keep(h, sqlite3_close_v2);
    QStringList cols, marks;
    for (int i = 0; i < t.fields.size(); ++i) {
        cols << t.fields[i].name.toLower();
        marks << QStringLiteral("$%1").arg(i + 1);
    }
    sqlite3_stmt* st = nullptr;
    const QByteArray select = QStringLiteral("SELECT %1 FROM %2 ORDER BY Id").arg(cols.join(QLatin1Char(',')), t.name).toUtf8();
    if (sqlite3_prepare_v2(h, select.constData(), -1, &st, nullptr) != SQLITE_OK)
        throw Error(QStringLiteral("%1: %2").arg(t.fileName, QString::fromUtf8(sqlite3_errmsg(h))));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> keepSt(st, sqlite3_finalize);
    const QByteArray insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(t.name.toLower(), cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))
                                  .toUtf8();
    const int n = int(t.fields.size());
    std::vector<QByteArray> values(n);
    std::vector<const char*> ptrs(n);
    std::vector<int> lens(n);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            const FieldDef& f = t.fields[c];
            const int type = sqlite3_column_type(st, c);
            if (type == SQLITE_NULL) {
                ptrs[c] = nullptr;
                continue;
            }
            if (type == SQLITE_FLOAT)
                values[c] = QByteArray::number(sqlite3_column_double(st, c), 'g', 17);
            else
                values[c] = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                       sqlite3_column_bytes(st, c));
            if (f.type == FieldType::String && f.size > 0) {
                const QString s = QString::fromUtf8(values[c]);
                if (s.size() > f.size)
                    values[c] = s.left(f.size).toUtf8();
            }
            if (values[c].isEmpty() && (f.type == FieldType::String || f.type == FieldType::Memo)) {
                ptrs[c] = nullptr;
                continue;
            }
            ptrs[c] = values[c].constData();
            lens[c] = int(values[c].size());
        }
        PQclear(pg.run(insert, n, nullptr, ptrs.data(), lens.data()));
    }
    if (rc != SQLITE_DONE)
        throw Error(QStringLiteral("%1: %2").arg(t.fileName, QString::fromUtf8(sqlite3_errmsg(h))));
}

} // namespace

void create(const QString& conninfo, const Schema& schema, const Lists& lists, const QString& fromDir)
{
    PgSession pg(conninfo, schema, false);
    {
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
    pg.exec(QStringLiteral("BEGIN"));
    try {
        for (const QString& sql : pgCreateStatements(schema))
            pg.exec(sql);
        const QByteArray insert = "INSERT INTO " + QByteArray(kPgListsTable) + " (name, content) VALUES ($1, $2)";
        for (const auto& [name, lines] : lists) {
            const QByteArray n = name.toUtf8(), c = lines.join(QLatin1Char('\n')).toUtf8();
            const char* v[] = {n.constData(), c.constData()};
            PQclear(pg.run(insert, 2, nullptr, v, nullptr));
        }
        if (!fromDir.isEmpty())
            for (const TableDef& t : schema.tables)
                copyTableIn(pg, fromDir, t);
        // Summed once from the copied rows; kept by their triggers from here on.
        for (const QString& sql : pgKeptSumStatements(schema))
            pg.exec(sql);
        pg.exec(QStringLiteral("COMMIT"));
    } catch (const Error& e) {
        try {
            pg.exec(QStringLiteral("ROLLBACK"));
        } catch (const Error&) {
        }
        throw Error(QStringLiteral("%1 (%2); ничего не изменено").arg(e.message(), pg.where()));
    }
}

Lists copyToDirectory(const QString& conninfo, const Schema& schema, const QString& dir)
{
    PgSession pg(conninfo, schema, true);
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
            marks << QStringLiteral("?%1").arg(i + 1);
        }
        Statement ins = file->prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                          .arg(t.name, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        PGresult* r = pg.run(QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(cols.join(QLatin1Char(',')).toLower(), t.name.toLower()).toUtf8());
        for (int row = 0; row < PQntuples(r); ++row) {
            for (int c = 0; c < t.fields.size(); ++c) {
                if (PQgetisnull(r, row, c)) {
                    ins.bindNull(c + 1);
                    continue;
                }
                const char* v = PQgetvalue(r, row, c);
                switch (t.fields[c].type) {
                case FieldType::AutoInc:
                case FieldType::Integer:
                    ins.bindInt64(c + 1, std::strtoll(v, nullptr, 10));
                    break;
                case FieldType::Float:
                    ins.bindDouble(c + 1, std::strtod(v, nullptr));
                    break;
                default:
                    ins.bindUtf8(c + 1, QByteArray(v, PQgetlength(r, row, c)));
                    break;
                }
            }
            ins.step();
            ins.reset();
        }
        PQclear(r);
        ins.finalize();
        file->finish();
        files.push_back(std::move(file));
    }
    Lists lists;
    PGresult* r = pg.run("SELECT name, content FROM " + QByteArray(kPgListsTable) + " ORDER BY name");
    for (int row = 0; row < PQntuples(r); ++row)
    {
        const QString content = QString::fromUtf8(PQgetvalue(r, row, 1));
        lists.append({QString::fromUtf8(PQgetvalue(r, row, 0)),
                      content.isEmpty() ? QStringList() : content.split(QLatin1Char('\n'))});
    }
    PQclear(r);
    pg.exec(QStringLiteral("COMMIT"));
    size_t published = 0;
    try {
        for (; published < files.size(); ++published)
            files[published]->publish();
    } catch (...) {
        for (size_t k = 0; k < published; ++k)
            files[k]->unpublish();
        throw;
    }
    return lists;
}

void createDatabase(const QString& adminConninfo, const QString& name)
{
    PgSession pg(adminConninfo, Schema{}, false);
    pg.exec(QStringLiteral("CREATE DATABASE \"%1\" ENCODING 'UTF8' TEMPLATE template0").arg(name));
}

void dropDatabase(const QString& adminConninfo, const QString& name)
{
    PgSession pg(adminConninfo, Schema{}, false);
    pg.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name));
}

QVariant firstValue(const QString& conninfo, const Schema& schema, const QString& sql)
{
    PgSession pg(conninfo, schema, true);
    Statement st = pg.prepare(sql);
    return st.step() ? st.columnValue(0) : QVariant(QStringLiteral("<no row>"));
}

QString withDatabase(const QString& conninfo, const QString& name)
{
    // libpq takes the last value of a keyword given twice.
    return conninfo + QStringLiteral(" dbname='%1'").arg(name);
}

} // namespace db::server
