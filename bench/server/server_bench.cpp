// The list statements on a server through the program's engine beside psql running
// the statement as the engine sends it, on the same server in the same run.
// Usage: server_bench CONNINFO [RUNS]
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/pg_engine.h"
#include "platform/db/statement.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

// One measured statement: a label for the printed table, and the SQL in pieces that main joins
// with newlines. Both sides start from that same joined text.
struct Case {
    const char* name;
    QStringList lines;
};

// Entries must be in lower case, because the lookup in main lower-cases the field name before
// searching: "Artikul" is found as "artikul", but an entry spelled "Artikul" would never match.
const QStringList kTextFields = {QStringLiteral("artikul"), QStringLiteral("name"), QStringLiteral("strana"),
                                 QStringLiteral("notes"),   QStringLiteral("typ"),  QStringLiteral("pg"),
                                 QStringLiteral("ot"),      QStringLiteral("zakazn"), QStringLiteral("office"),
                                 QStringLiteral("otchet")};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString conninfo = app.arguments().value(1);
    const int runs = app.arguments().value(2, QStringLiteral("5")).toInt();
    store::declareTables();
    db::Database& database = db::Database::instance();
    database.setServer(conninfo);
    // Both ends are inclusive and written day first, so 1.8.2025 means 1 August. The psql side
    // sets DateStyle to DMY to read it the same way.
    const QString dates = QStringLiteral("  and dayR >='1.8.2025'  and dayR <='31.8.2025' ");
    const QList<Case> cases = {
        {"items, all",
         {QStringLiteral(" select * from nomen "), QStringLiteral(" where 1=1 "), QStringLiteral(" order by Artikul")}},
        {"items, name filter",
         {QStringLiteral(" select * from nomen "), QStringLiteral(" where 1=1 "),
          QStringLiteral("  and Upper(Name) like '%АБ%'"), QStringLiteral(" order by Artikul")}},
        {"receipts, a month",
         {QStringLiteral(" select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, prihod.dayPR , prihod.ot, prihod.notes"),
          QStringLiteral(" from prihod, nomen"), QStringLiteral(" where prihod.nomen_id=nomen.id"),
          QStringLiteral("  and dayPR >='1.8.2025'  and dayPR <='31.8.2025' "), QStringLiteral(" order by dayPR")}},
        {"issues, a month",
         {QStringLiteral(" select rashod.id, nomen.artikul, nomen.name, "),
          QStringLiteral("        rashod.typ, rashod.dayR , rashod.kolvo,"),
          QStringLiteral("        rashod.ZakazN , rashod.office, rashod.otchet, rashod.notes, rashod.nomen_id"),
          QStringLiteral(" from rashod, nomen"), QStringLiteral(" where rashod.nomen_id=nomen.id"), dates,
          QStringLiteral(" order by dayR")}},
        {"office balances",
         {QStringLiteral(" select rashod.office, nomen.artikul, nomen.name, "),
          QStringLiteral("         sum(rashod.kolvo)"), QStringLiteral("         "),
          QStringLiteral(" from rashod, nomen"), QStringLiteral(" where rashod.nomen_id=nomen.id"),
          QStringLiteral(" "), QStringLiteral("  "),
          QStringLiteral("group by rashod.office, nomen.artikul, nomen.name "), QStringLiteral(" "),
          QStringLiteral(" having sum(rashod.kolvo)<>0 "), QStringLiteral(" ")}},
    };
    std::printf("%-20s %8s %10s %10s %7s\n", "statement", "rows", "engine ms", "psql ms", "ratio");
    double worst = 0;
    try {
        // Connecting before any clock starts keeps its cost out of the first run, and doing it
        // inside the try lets a db::Error from it end in the message and status 1.
        database.connect();
        for (const Case& c : cases) {
            const QString text = c.lines.join(QLatin1Char('\n'));
            QStringList names;
            QString insertTable;
            // Prepared once, outside the clocks, for psql only. The engine is given the
            // untranslated text, so whatever prepare does with it counts in the engine's time. The
            // callback answers whether a field is text, ignoring case.
            const QString sent = db::pgStatementText(db::translateSql(text, database), &names, &insertTable,
                                                     [](const QString& f) { return kTextFields.contains(f.toLower()); });
            // -1 means no time yet: the first run is taken as it is, later ones only if smaller.
            qint64 best = -1, bestPsql = -1;
            int rows = 0;
            // The two sides take turns within each run, so a change in the server's load tends to
            // touch both, and each keeps its own best.
            for (int r = 0; r < runs; ++r) {
                QElapsedTimer clock;
                clock.start();
                db::Statement st = database.prepare(text);
                // Reset in each run, so the table shows the rows of one run and not their sum.
                rows = 0;
                const int cols = st.columnCount();
                qint64 bytes = 0;
                while (st.step()) {
                    ++rows;
                    // Reading each column as text makes the engine's time cover delivering the
                    // values, not just stepping over rows.
                    for (int k = 0; k < cols; ++k)
                        bytes += st.columnText(k).size();
                }
                const qint64 ns = clock.nsecsElapsed();
                best = best < 0 ? ns : std::min(best, ns);
                clock.start();
                QProcess psql;
                // -X skips the user's psqlrc, and -o discards the rows while the timing line still
                // reaches standard output. DateStyle is set before \timing is on, so only the
                // statement's time is printed. ON_ERROR_STOP turns a failed command into a nonzero
                // exit code.
                psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                                    QStringLiteral("-t"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                    QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                                    QStringLiteral("-d"), conninfo,
                                                    QStringLiteral("-c"), QStringLiteral("SET DateStyle='ISO, DMY'"),
                                                    QStringLiteral("-c"), QStringLiteral("\\timing on"),
                                                    QStringLiteral("-c"), sent});
                // The wait is limited to ten minutes and also fails if psql cannot be started.
                if (!psql.waitForFinished(600000) || psql.exitCode() != 0) {
                    std::fprintf(stderr, "psql failed: %s\n%s\n", psql.readAllStandardError().constData(),
                                 qPrintable(sent));
                    return 1;
                }
                // psql's own time of the statement, without its start and connection.
                qint64 psqlNs = clock.nsecsElapsed();
                const QList<QByteArray> out = psql.readAllStandardOutput().split('\n');
                // "Time: 12.345 ms" loses its first 6 characters, the first word gives 12.345, and
                // times 1e6 that is 12345000 ns. With no such line, the whole process time stands.
                for (const QByteArray& line : out)
                    if (line.startsWith("Time: "))
                        psqlNs = qint64(line.mid(6).split(' ').first().toDouble() * 1e6);
                bestPsql = bestPsql < 0 ? psqlNs : std::min(bestPsql, psqlNs);
            }
            // Above 1 the engine is slower: 30 ms against 20 ms gives 1.50.
            const double ratio = double(best) / double(bestPsql);
            worst = std::max(worst, ratio);
            std::printf("%-20s %8d %10.1f %10.1f %7.2f\n", c.name, rows, best / 1e6, bestPsql / 1e6, ratio);
        }
    } catch (const db::Error& e) {
        std::fprintf(stderr, "server_bench: %s\n", qPrintable(e.message()));
        return 1;
    }
    // The target is only printed; a higher ratio does not change the exit status.
    std::printf("worst ratio %.2f (target at most 1.5)\n", worst);
    return 0;
}
