// The operations on a firm's database on a server.
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/operations.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace db {
namespace {

class PgOperations final : public Operations {
public:
    QString keptOfficeBalanceSql(const KeptBalanceQuery& q) const override
    {
        Database& db = Database::instance();
        try {
            if (!db.hasTable(QStringLiteral("office_bal")))
                return {};
        } catch (const Error&) {
            return {};
        }
        QString typeCond;
        if (q.byType) {
            if (q.typeOp != QLatin1String("=") && q.typeOp != QLatin1String("<>"))
                return {}; // no operator: the statement itself fails as it should
            typeCond = QStringLiteral(" AND b.Typ %1 %2").arg(q.typeOp, quotedText(q.type));
        }
        // The server plans the statement itself over the kept balance instead of
        // every document.
        const QString sum = QStringLiteral(
            "round_fraction(CASE WHEN sum(b.Counted) > 0 THEN sum(b.Kolvo) END, 10000)");
        return QStringLiteral(
                   "SELECT b.Office AS office, nomen.artikul, nomen.name, %1 AS "
                   "\"sum(rashod.kolvo)\" FROM office_bal AS b, nomen WHERE b.Nomen_id = "
                   "nomen.Id%2%3%4 GROUP BY b.Office, nomen.artikul, nomen.name%5")
            .arg(sum, typeCond, q.officeFilter, q.itemFilter,
                 q.showZeros ? QString() : QStringLiteral(" HAVING %1 <> 0").arg(sum));
    }

    // The server reads the window's statement as well as any other.
    QString typeListSql() const override { return {}; }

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
