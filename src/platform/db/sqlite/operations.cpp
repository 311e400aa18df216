// The operations on a data directory's table files.
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/operations.h"
#include "platform/db/tablefile.h"

#include <QDir>
#include <QFileInfo>
#include <QVariant>
#include <QVector>

namespace db {
namespace {

// A text as an SQL string literal: a quote inside it is matched as a character.
QString quoted(const QString& text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// More offices than this are read with the window's statement: one part per office
// must stay within the engine's limit of a compound statement.
constexpr int kMaxOfficeParts = 400;

// Whether the statement runs on this connection (a missing table or index says no).
bool answers(const QString& sql)
{
    try {
        Statement st = Database::instance().prepare(sql, true);
        return st.step();
    } catch (const Error&) {
        return false;
    }
}

// The kept balance and the indexes it is read through are in the tables.
bool keptBalanceReady()
{
    try {
        if (!Database::instance().hasTable(QStringLiteral("office_bal")))
            return false;
    } catch (const Error&) {
        return false;
    }
    return answers(QStringLiteral(
        "SELECT 1 FROM pragma_index_list('nomen') WHERE name = 'nomen_artikul_name'"));
}

// The distinct types in the order of their first document, which is the order a
// scan of the table meets them in, read from the type index a type at a time.
// The index is on Typ || '' (NULL stays NULL; a text field holds text).
const char kTypeList[] =
    "WITH RECURSIVE t(x) AS (SELECT (SELECT Typ || '' FROM rashod WHERE Typ || '' IS NOT NULL "
    "ORDER BY Typ || '' LIMIT 1) UNION ALL SELECT (SELECT Typ || '' FROM rashod WHERE "
    "Typ || '' > t.x ORDER BY Typ || '' LIMIT 1) FROM t WHERE t.x IS NOT NULL) "
    "SELECT typ FROM (SELECT x AS typ, (SELECT Id FROM rashod WHERE Typ || '' = t.x ORDER BY Id "
    "LIMIT 1) AS first FROM t WHERE x IS NOT NULL UNION ALL SELECT NULL, (SELECT Id FROM rashod "
    "WHERE Typ || '' IS NULL ORDER BY Id LIMIT 1)) WHERE first IS NOT NULL ORDER BY first";

class SqliteOperations final : public Operations {
public:
    QString keptOfficeBalanceSql(const KeptBalanceQuery& q) const override
    {
        if (!keptBalanceReady())
            return {};
        QString typeCond, typeExists;
        if (q.byType) {
            const QString typ = quoted(q.type);
            if (q.typeOp == QLatin1String("=")) {
                typeCond = QStringLiteral(" AND b.Typ = ") + typ;
                typeExists =
                    QStringLiteral(" AND EXISTS (SELECT 1 FROM office_bal WHERE Office IS ?1 "
                                   "AND Typ = %1)")
                        .arg(typ);
            } else if (q.typeOp == QLatin1String("<>")) {
                typeCond = QStringLiteral(" AND b.Typ <> ") + typ;
                // Two ranges of the index, as "<>" is none.
                typeExists =
                    QStringLiteral(" AND (EXISTS (SELECT 1 FROM office_bal WHERE Office IS ?1 "
                                   "AND Typ < %1) OR EXISTS (SELECT 1 FROM office_bal WHERE "
                                   "Office IS ?1 AND Typ > %1))")
                        .arg(typ);
            } else {
                return {}; // no operator: the statement itself fails as it should
            }
        }
        QStringList parts;
        try {
            Database& db = Database::instance();
            // The offices in their group order (NULL first), one index step each.
            QVector<QVariant> offices;
            {
                Statement st = db.prepare(
                    QStringLiteral("SELECT EXISTS (SELECT 1 FROM office_bal WHERE Office IS NULL)"),
                    true);
                if (st.step() && st.columnInt64(0) != 0)
                    offices << QVariant();
            }
            {
                Statement st = db.prepare(
                    QStringLiteral("WITH RECURSIVE o(x) AS (SELECT min(Office) FROM office_bal "
                                   "UNION ALL SELECT (SELECT min(Office) FROM office_bal WHERE "
                                   "Office > o.x) FROM o WHERE o.x IS NOT NULL) "
                                   "SELECT x FROM o WHERE x IS NOT NULL"),
                    true);
                while (st.step())
                    offices << st.columnValue(0);
            }
            // An office is a part when its box and the type condition let it through.
            Statement keep =
                db.prepare(QStringLiteral("SELECT 1 FROM (SELECT ?1 AS office) WHERE 1 = 1")
                               + q.officeFilter + typeExists,
                           true);
            const QString sum = QStringLiteral(
                "round_fraction(CASE WHEN sum(b.Counted) > 0 THEN sum(b.Kolvo) END, 10000)");
            for (const QVariant& o : std::as_const(offices)) {
                if (!o.isNull() && o.typeId() != QMetaType::QString)
                    return {};
                keep.reset();
                keep.bindValue(1, o);
                if (!keep.step())
                    continue;
                if (parts.size() >= kMaxOfficeParts)
                    return {};
                // Items in article and name order from their index, each looked up in
                // the office's balance: the groups come in order, with no sort.
                parts << QStringLiteral(
                             "SELECT b.Office AS office, nomen.artikul, nomen.name, %1 AS "
                             "\"sum(rashod.kolvo)\" FROM nomen INDEXED BY nomen_artikul_name "
                             "CROSS JOIN office_bal AS b WHERE b.Office IS %2 AND "
                             "b.Nomen_id = nomen.Id%3%4 GROUP BY nomen.artikul, nomen.name%5")
                             .arg(sum, o.isNull() ? QStringLiteral("NULL") : quoted(o.toString()),
                                  typeCond, q.itemFilter,
                                  q.showZeros ? QString()
                                              : QStringLiteral(" HAVING %1 <> 0").arg(sum));
            }
        } catch (const Error&) {
            return {};
        }
        if (parts.isEmpty())
            return QStringLiteral(
                "SELECT b.Office AS office, nomen.artikul, nomen.name, NULL AS "
                "\"sum(rashod.kolvo)\" FROM nomen CROSS JOIN office_bal AS b WHERE 0");
        return parts.join(QStringLiteral(" UNION ALL "));
    }

    QString typeListSql() const override
    {
        return answers(QStringLiteral(
                   "SELECT 1 FROM pragma_index_list('rashod') WHERE name = 'rashod_typ'"))
                   ? QString::fromLatin1(kTypeList)
                   : QString();
    }

    // total() is SQLite's sum that is 0.0 where no value is given.
    QString sumOrZero(const QString& column) const override
    {
        return QStringLiteral("total(%1)").arg(column);
    }

    // The item and receipt tables are held by this process alone.
    bool sharedWriters() const override { return false; }
    void holdWrites(const QString&) const override {}

    bool listsInDatabase() const override { return false; }

    // The statement is what the user is shown, as it always was.
    QString failureDetail(const Error&) const override { return {}; }

    bool lacksTableFiles(const QString& dir) const override
    {
        for (const TableDef& t : std::as_const(Database::instance().schema().tables))
            if (!t.madeWhenMissing && !t.journal && !QFileInfo::exists(QDir(dir).filePath(t.fileName)))
                return true;
        return false;
    }

    QStringList tableProblems(const QString& dir) const override
    {
        Database& d = Database::instance();
        QStringList problems;
        for (const TableDef& t : std::as_const(d.schema().tables)) {
            const QString path = QDir(dir).filePath(t.fileName);
            if (t.journal) {
                // Made where missing and put aside where damaged, when the connection
                // opens; beside another table's problem it is not opened, and not told.
                if (problems.isEmpty())
                    if (const QString why = d.tableProblem(t.name); !why.isEmpty())
                        problems << why;
                continue;
            }
            // A file cut short reads as a table until a missing page is reached; it is
            // told by its size before the engine opens it.
            if (QFileInfo::exists(path)) {
                const FileHeader h = readFileHeader(path);
                switch (h.state) {
                case FileHeader::State::Empty:
                    // An empty file of a table added later holds nothing: it is made anew.
                    if (!t.madeWhenMissing)
                        problems << emptyTableFile(t.fileName, true);
                    continue;
                case FileHeader::State::NotATable:
                    problems << notProgramTable(t.fileName, QStringLiteral("не база данных SQLite"), true);
                    continue;
                case FileHeader::State::Short:
                    problems << QStringLiteral("Файл \"%1\" обрезан: %2 байт вместо полной таблицы")
                                    .arg(t.fileName)
                                    .arg(h.size);
                    continue;
                case FileHeader::State::CutShort:
                    problems << QStringLiteral("Файл \"%1\" обрезан: %2 байт из %3")
                                    .arg(t.fileName)
                                    .arg(h.size)
                                    .arg(h.expected);
                    continue;
                case FileHeader::State::Unreadable:
                case FileHeader::State::Whole:
                    break; // the connection says what it finds
                }
            }
            const QString why = d.tableProblem(t.name);
            if (!why.isEmpty())
                problems << why;
        }
        return problems;
    }

    DataPlace dataPlace(bool) const override { return {}; }

    void lockExclusive(const QString& table) const override
    {
        Database::instance().lockExclusive(table);
    }
    void pack(const QString& fileName) const override { Database::instance().pack(fileName); }
    void startQuickCheck(std::function<void(const QString&)> done,
                         std::function<void(const QString&)> wholeDone) const override
    {
        Database::instance().startQuickCheck(std::move(done), std::move(wholeDone));
    }

    bool backsUpByDump() const override { return false; }

    QString dumpInto(const QString&) const override
    {
        return QStringLiteral("данные папки архивируются её файлами таблиц");
    }

    QString restoreIntoNewDatabase(const QString&, pgbackup::Restored*) const override
    {
        return QStringLiteral("данные папки восстанавливаются её файлами таблиц");
    }

    void switchTo(const pgbackup::Restored&) const override
    {
        throw Error(QStringLiteral("данные папки восстанавливаются её файлами таблиц"));
    }
};

} // namespace

const Operations& sqliteOperations()
{
    static const SqliteOperations ops;
    return ops;
}

} // namespace db
