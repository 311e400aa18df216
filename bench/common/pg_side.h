#pragma once
// The server column of a benchmark: a database of its own on a PostgreSQL server,
// made from a data directory through the program's own copy, and psql timing the
// same work there in the same run (its own \timing, so that starting psql and
// printing rows are not counted). The connection string carries no password: psql
// and the program both take it from the password file.
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/server.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace bench {

// A fresh database beside the one `admin` names, filled from `dir`, dropped at the end.
class ServerCopy {
public:
    ServerCopy(const QString& admin, const QString& dir)
        : admin_(admin), name_(QStringLiteral("mervano_bench_%1").arg(QCoreApplication::applicationPid()))
    {
        try {
            db::server::createDatabase(admin_, name_);
            made_ = true;
            conninfo_ = db::server::withDatabase(admin_, name_);
            db::server::create(conninfo_, store::schema(), {}, dir);
        } catch (const db::Error& e) {
            std::fprintf(stderr, "bench: %s\n", qPrintable(e.message()));
            drop();
            std::exit(1);
        }
    }
    ~ServerCopy() { drop(); }
    ServerCopy(const ServerCopy&) = delete;
    ServerCopy& operator=(const ServerCopy&) = delete;

    QString conninfo() const { return conninfo_; }

private:
    void drop()
    {
        db::Database::instance().closeAll();
        if (!made_)
            return;
        made_ = false;
        try {
            db::server::dropDatabase(admin_, name_);
        } catch (const db::Error& e) {
            std::fprintf(stderr, "bench: database %s left on the server: %s\n", qPrintable(name_),
                         qPrintable(e.message()));
        }
    }

    QString admin_, name_, conninfo_;
    bool made_ = false;
};

// Runs psql on `conninfo` with `script` as its input file; its standard output.
inline QString runPsql(const QString& conninfo, const QString& script, bool rowsToNull)
{
    QTemporaryFile file;
    if (!file.open()) {
        std::fprintf(stderr, "bench: no temporary file for psql\n");
        std::exit(1);
    }
    file.write(script.toUtf8());
    file.flush();
    QStringList args{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                     QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-f"), file.fileName(), QStringLiteral("-d"), conninfo};
    if (rowsToNull)
        args << QStringLiteral("-o") << QStringLiteral("/dev/null");
    QProcess p;
    p.start(QStringLiteral("psql"), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "bench: psql failed: %s\n",
                     qPrintable(QString::fromUtf8(p.readAllStandardError()).trimmed()));
        std::exit(1);
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The rows `sql` gives, and the best of `runs` timings of it by psql, in ms.
inline double psqlBestMs(const QString& conninfo, const QString& sql, int runs, int* rows)
{
    const QString out = runPsql(conninfo, sql + QStringLiteral(";\n"), false);
    *rows = int(out.count(QLatin1Char('\n')));
    QString script = QStringLiteral("\\timing on\n");
    for (int i = 0; i < runs; ++i)
        script += sql + QStringLiteral(";\n");
    const QString timings = runPsql(conninfo, script, true);
    double best = std::numeric_limits<double>::infinity();
    static const QRegularExpression time(QStringLiteral("Time: ([0-9.]+) ms"));
    for (auto it = time.globalMatch(timings); it.hasNext();)
        best = std::min(best, it.next().captured(1).toDouble());
    return best;
}

// `--server CONNINFO` taken out of the arguments, else BENCH_SERVER; empty without.
inline QString takeServerArg(int& argc, char** argv)
{
    QString conninfo = qEnvironmentVariable("BENCH_SERVER");
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String("--server") && i + 1 < argc)
            conninfo = QString::fromLocal8Bit(argv[++i]);
        else
            argv[out++] = argv[i];
    }
    argc = out;
    return conninfo;
}

} // namespace bench
