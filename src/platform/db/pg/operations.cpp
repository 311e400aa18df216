// The operations on a firm's database on a server.
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/operations.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>

namespace db {
namespace {

// More offices than this are read with the window's statement, as on a directory.
constexpr int kMaxOfficeParts = 400;

class PgOperations final : public Operations {
public:
    QString keptOfficeBalanceSql(const KeptBalanceQuery& q) const override
    {
        Database& db = Database::instance();
        QString typeCond;
        std::function<QString(const QString&)> typeExists = [](const QString&) { return QString(); };
        if (q.byType) {
            const QString typ = quotedText(q.type);
            if (q.typeOp == QLatin1String("=")) {
                typeExists = [typ](const QString& office) {
                    return QStringLiteral("EXISTS (SELECT 1 FROM office_bal WHERE %1 AND Typ = %2)")
                        .arg(office, typ);
                };
            } else if (q.typeOp == QLatin1String("<>")) {
                // Two ranges of the index, as "<>" is none.
                typeExists = [typ](const QString& office) {
                    return QStringLiteral("(EXISTS (SELECT 1 FROM office_bal WHERE %1 AND Typ < %2) OR "
                                          "EXISTS (SELECT 1 FROM office_bal WHERE %1 AND Typ > %2))")
                        .arg(office, typ);
                };
            } else {
                return {}; // no operator: the statement itself fails as it should
            }
            typeCond = QStringLiteral(" AND b.Typ %1 %2").arg(q.typeOp, typ);
        }
        QStringList parts;
        try {
            {
                Statement st = db.prepare(
                    QStringLiteral("SELECT to_regclass('office_bal') IS NOT NULL AND "
                                   "to_regclass('nomen_artikul_name_c') IS NOT NULL"),
                    true);
                if (!st.step() || st.columnInt64(0) == 0)
                    return {};
            }
            // The offices in their group order (NULL first), one index step each,
            // those that the office box and the type condition let through.
            QString exists = typeExists(QStringLiteral("Office = f.office"));
            if (!exists.isEmpty())
                exists = QStringLiteral(" AND (f.office IS NULL AND %1 OR %2)")
                             .arg(typeExists(QStringLiteral("Office IS NULL")), exists);
            Statement st = db.prepare(
                QStringLiteral("SELECT office FROM (WITH RECURSIVE o(x) AS (SELECT min(Office) FROM "
                               "office_bal UNION ALL SELECT (SELECT min(Office) FROM office_bal WHERE "
                               "Office > o.x) FROM o WHERE o.x IS NOT NULL) SELECT x FROM o WHERE x IS "
                               "NOT NULL UNION ALL SELECT NULL WHERE EXISTS (SELECT 1 FROM office_bal "
                               "WHERE Office IS NULL)) AS f(office) WHERE 1 = 1")
                    + q.officeFilter + exists + QStringLiteral(" ORDER BY office COLLATE ucs_basic NULLS FIRST"),
                true);
            const QString sum = QStringLiteral(
                "round_fraction(CASE WHEN sum(k.Counted) > 0 THEN sum(k.Kolvo) END, 10000)");
            while (st.step()) {
                if (parts.size() >= kMaxOfficeParts)
                    return {};
                const bool none = st.isNull(0);
                const QString office = none ? QStringLiteral("NULL") : quotedText(st.columnText(0));
                // Items in article and name order from their index, each looked up in
                // the office's balance: the groups come in order, with no sort, and
                // the first screen does not wait for the last. The boxes' conditions
                // are asked in the lookup: on the items the planner would guess few
                // rows left and sort them all rather than walk the index.
                parts << QStringLiteral(
                             "(SELECT CAST(%1 AS varchar) AS office, nomen.artikul COLLATE ucs_basic AS artikul, "
                             "nomen.name COLLATE ucs_basic AS name, %2 AS \"sum(rashod.kolvo)\" FROM nomen "
                             "CROSS JOIN LATERAL (SELECT sum(b.Counted) AS Counted, sum(b.Kolvo) AS Kolvo, "
                             "count(*) AS Found FROM office_bal AS b WHERE b.Office %3 AND b.Nomen_id = "
                             "nomen.Id%4%5) AS k WHERE k.Found > 0 GROUP BY nomen.artikul COLLATE ucs_basic, "
                             "nomen.name COLLATE ucs_basic%6 ORDER BY nomen.artikul COLLATE ucs_basic NULLS FIRST, "
                             "nomen.name COLLATE ucs_basic NULLS FIRST)")
                             .arg(office, sum,
                                  none ? QStringLiteral("IS NULL") : QStringLiteral("= ") + office,
                                  typeCond, q.itemFilter,
                                  q.showZeros ? QString() : QStringLiteral(" HAVING %1 <> 0").arg(sum));
            }
        } catch (const Error&) {
            return {};
        }
        // The parts come out one after the other, each in its own order: a list's
        // cursor is never run in parallel, and no part is one the server could split.
        if (parts.isEmpty())
            return QStringLiteral(
                "SELECT b.Office AS office, nomen.artikul, nomen.name, CAST(NULL AS double precision) AS "
                "\"sum(rashod.kolvo)\" FROM nomen CROSS JOIN office_bal AS b WHERE false");
        return parts.join(QStringLiteral(" UNION ALL "));
    }

    // The distinct types in the order of their first document: each type found by
    // one step of the type index, its first document by another.
    QString typeListSql() const override
    {
        try {
            Statement st = Database::instance().prepare(
                QStringLiteral("SELECT to_regclass('rashod_typ_id') IS NOT NULL"), true);
            if (!st.step() || st.columnInt64(0) == 0)
                return {};
        } catch (const Error&) {
            return {};
        }
        return QStringLiteral(
            "SELECT typ FROM (WITH RECURSIVE t(x) AS (SELECT min(Typ) FROM rashod UNION ALL SELECT "
            "(SELECT min(Typ) FROM rashod WHERE Typ > t.x) FROM t WHERE t.x IS NOT NULL) SELECT x AS "
            "typ, (SELECT Id FROM rashod WHERE Typ = t.x ORDER BY Id LIMIT 1) AS first FROM t WHERE "
            "x IS NOT NULL UNION ALL SELECT NULL, (SELECT Id FROM rashod WHERE Typ IS NULL ORDER BY Id "
            "LIMIT 1)) AS f WHERE first IS NOT NULL ORDER BY first");
    }

    QString sumOrZero(const QString& column) const override
    {
        return QStringLiteral("coalesce(sum(%1), 0)").arg(column);
    }

    bool sharedWriters() const override { return true; }

    void holdWrites(const QString& table) const override
    {
        Database::instance().execRaw(QStringLiteral("LOCK TABLE %1 IN SHARE MODE").arg(table));
    }

    bool listsInDatabase() const override { return true; }

    // The statement alone would not say which of the server's rules refused it.
    QString failureDetail(const Error& error) const override { return error.message(); }

    bool lacksTableFiles(const QString&) const override { return false; }

    QStringList tableProblems(const QString&) const override
    {
        // As the connection found them when it opened, each said once.
        Database& d = Database::instance();
        QStringList problems;
        for (const TableDef& t : std::as_const(d.schema().tables)) {
            // Made by the first copy that may create tables; until then only the
            // windows that need it say so.
            if (t.madeWhenMissing)
                continue;
            const QString why = d.tableProblem(t.name);
            if (!why.isEmpty() && !problems.contains(why))
                problems << why;
        }
        return problems;
    }

    DataPlace dataPlace(bool connect) const override
    {
        Database& d = Database::instance();
        if (connect && d.serverPlace().isEmpty()) {
            try {
                d.connect();
            } catch (const Error&) {
                // The first statement says why.
            }
        }
        return {DataPlace::Kind::Server, d.serverPlace(), d.serverUser()};
    }

    bool backsUpByDump() const override { return true; }

    QString dumpInto(const QString& file) const override
    {
        const Database& d = Database::instance();
        return pgbackup::dumpDatabase(d.server(), d.schema(), file);
    }

    QString restoreIntoNewDatabase(const QString& sourceDir,
                                   pgbackup::Restored* made) const override
    {
        const Database& d = Database::instance();
        return pgbackup::restoreAsNewDatabase(d.server(), d.schema(), sourceDir, made);
    }

    void switchTo(const pgbackup::Restored& made) const override
    {
        Database& d = Database::instance();
        d.closeAll();
        d.setServer(made.conninfo);
        d.connect();
    }

    void lockExclusive(const QString&) const override {}
    void pack(const QString&) const override {}
    void startQuickCheck(std::function<void(const QString&)> done,
                         std::function<void(const QString&)>) const override
    {
        if (!done)
            return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [done] { done(QString()); }, Qt::QueuedConnection);
        else
            done(QString());
    }

private:
    static QString quotedText(const QString& text)
    {
        QString q = text;
        q.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + q + QLatin1Char('\'');
    }
};

} // namespace

const Operations& pgOperations()
{
    static const PgOperations ops;
    return ops;
}

} // namespace db
