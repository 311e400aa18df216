// mervano-init: makes a new data directory with the three empty tables, optionally
// filled with a demo data set or a large generated one for the benchmarks.
#include "datasets.h"
#include "tablefile.h"

#include "store/tables.h"

#include "platform/db/pg_backup.h"
#include "platform/db/pg_connect.h"
#include "platform/db/server.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const char* const kUsage =
    "usage: mervano-init DIR [--demo | --generate ITEMS DOCS]\n"
    "  makes DIR (if needed) with the empty tables nomen.DB, prihod.DB, rashod.DB\n"
    "  --demo            adds a demo data set and the suggestion list files\n"
    "  --generate N M    adds N items and M documents (half receipts, half issues)\n"
    "       mervano-init --server CONNINFO [--demo | --from DIR]\n"
    "  makes the firm's tables and lists in an empty database on a PostgreSQL server\n"
    "  (CONNINFO: a libpq connection string or service=NAME; the password comes from\n"
    "  ~/.pgpass), empty, with the demo data set or with the tables and lists of DIR;\n"
    "  it needs a role that may create tables (the database's owner)\n"
    "       mervano-init --server CONNINFO [--demo | --from DIR] --grant ROLE\n"
    "  lets the group role ROLE of the storekeepers select, insert, update and delete\n"
    "  the program's tables (no more); alone, on tables made before (on an empty\n"
    "  database it makes the empty tables first)\n"
    "       mervano-init DIR --from-server CONNINFO\n"
    "  makes DIR with the tables and lists of the firm's database on the server\n";

void say(const QString& text)
{
    std::fputs(qPrintable(text + u'\n'), stderr);
}

int fail(const QString& text)
{
    say(QStringLiteral("mervano-init: ") + text);
    return 1;
}

// A list file in the code page of the side files, every line ended by CR LF.
QByteArray encodeListFile(const QStringList& lines)
{
    QStringEncoder enc("windows-1251");
    QByteArray out;
    for (const QString& line : lines) {
        out += enc.encode(line);
        out += "\r\n";
    }
    if (enc.hasError())
        throw init::Failure(QStringLiteral("a list line does not fit code page 1251"));
    return out;
}

bool parseCount(const QString& text, long long* out)
{
    bool ok = false;
    *out = text.toLongLong(&ok);
    return ok && *out >= 0;
}

const QStringList& kListNames = db::pgbackup::listFileNames();

enum class Mode { Empty, Demo, Generate };

int makeDirectory(const QString& dirArg, Mode mode, long long items, long long docs);

int serverMain(const QString& conninfo, Mode mode, const QString& fromDir, const QString& grant)
{
    if (const QString why = db::server::passwordFromTerminal(conninfo); !why.isEmpty())
        return fail(why);
    try {
        // --grant alone grants on tables made before; on an empty database it makes
        // the empty tables first.
        if (!grant.isEmpty() && mode == Mode::Empty && fromDir.isEmpty()
            && db::server::hasProgramTables(conninfo)) {
            db::server::grantTo(conninfo, store::schema(), grant);
            say(QStringLiteral("granted the program's tables to %1").arg(grant));
            return 0;
        }
        if (!grant.isEmpty())
            db::server::requireRole(conninfo, grant);
        if (mode == Mode::Demo) {
            QTemporaryDir tmp;
            if (!tmp.isValid())
                return fail(QStringLiteral("cannot make a temporary directory"));
            if (const int rc = makeDirectory(tmp.path(), Mode::Demo, 0, 0))
                return rc;
            db::server::create(conninfo, store::schema(), db::pgbackup::readLists(tmp.path()), tmp.path());
        } else if (!fromDir.isEmpty()) {
            if (!QFileInfo(fromDir).isDir())
                return fail(QStringLiteral("%1 is not a directory").arg(fromDir));
            db::server::create(conninfo, store::schema(), db::pgbackup::readLists(fromDir), fromDir);
        } else {
            db::server::create(conninfo, store::schema(), db::pgbackup::readLists(QString()));
        }
    } catch (const db::Error& e) {
        return fail(e.message());
    }
    say(QStringLiteral("made the firm's tables on the server"));
    if (grant.isEmpty())
        return 0;
    try {
        db::server::grantTo(conninfo, store::schema(), grant);
    } catch (const db::Error& e) {
        return fail(e.message() + QStringLiteral(" (the tables are made: run again with --grant only)"));
    }
    say(QStringLiteral("granted the program's tables to %1").arg(grant));
    return 0;
}

int fromServerMain(const QString& dirArg, const QString& conninfo)
{
    if (const QString why = db::server::passwordFromTerminal(conninfo); !why.isEmpty())
        return fail(why);
    const QDir dir(dirArg);
    QStringList existing;
    for (const db::TableDef& t : store::schema().tables)
        if (QFileInfo::exists(dir.filePath(t.fileName)))
            existing << dir.filePath(t.fileName);
    for (const QString& l : kListNames)
        if (QFileInfo::exists(dir.filePath(l)))
            existing << dir.filePath(l);
    if (!existing.isEmpty())
        return fail(QStringLiteral("refusing to overwrite existing %1; nothing was written")
                        .arg(existing.join(QStringLiteral(", "))));
    if (!QDir().mkpath(dirArg))
        return fail(QStringLiteral("cannot create the directory %1").arg(dirArg));
    try {
        const db::server::Lists lists = db::server::copyToDirectory(conninfo, store::schema(), dir.path());
        for (const auto& [name, lines] : lists) {
            if (!kListNames.contains(name))
                continue;
            const QByteArray bytes = encodeListFile(lines);
            QSaveFile out(dir.filePath(name));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                return fail(QStringLiteral("cannot write %1: %2").arg(dir.filePath(name), out.errorString()));
        }
    } catch (const db::Error& e) {
        return fail(e.message());
    } catch (const init::Failure& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    say(QStringLiteral("made %1").arg(QDir(dirArg).absolutePath()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    Mode mode = Mode::Empty;
    long long items = 0, docs = 0;
    QString dirArg, server, fromDir, fromServer, grant;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--server") && i + 1 < args.size() && server.isEmpty()) {
            server = args[++i];
        } else if (a == QLatin1String("--grant") && i + 1 < args.size() && grant.isEmpty()) {
            grant = args[++i];
        } else if (a == QLatin1String("--from") && i + 1 < args.size() && fromDir.isEmpty()) {
            fromDir = args[++i];
        } else if (a == QLatin1String("--from-server") && i + 1 < args.size() && fromServer.isEmpty()) {
            fromServer = args[++i];
        } else if (a == QLatin1String("--demo") && mode == Mode::Empty) {
            mode = Mode::Demo;
        } else if (a == QLatin1String("--generate") && mode == Mode::Empty && i + 2 < args.size()) {
            if (!parseCount(args[i + 1], &items) || !parseCount(args[i + 2], &docs)
                || items > 100'000'000 || docs > 1'000'000'000)
                return fail(QStringLiteral("--generate wants two counts: ITEMS DOCS"));
            mode = Mode::Generate;
            i += 2;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.startsWith(u'-') && dirArg.isEmpty()) {
            dirArg = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!server.isEmpty()) {
        if (!dirArg.isEmpty() || !fromServer.isEmpty() || mode == Mode::Generate
            || (mode == Mode::Demo && !fromDir.isEmpty())) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return serverMain(server, mode, fromDir, grant);
    }
    if (!grant.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!fromServer.isEmpty()) {
        if (dirArg.isEmpty() || mode != Mode::Empty || !fromDir.isEmpty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return fromServerMain(dirArg, fromServer);
    }
    if (dirArg.isEmpty() || !fromDir.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (mode == Mode::Generate && docs > 0 && items == 0)
        return fail(QStringLiteral("documents need at least one item"));
    return makeDirectory(dirArg, mode, items, docs);
}

namespace {

int makeDirectory(const QString& dirArg, Mode mode, long long items, long long docs)
{
    const QDir dir(dirArg);
    const db::Schema& schema = store::schema();
    const QStringList& listNames = kListNames;

    // Everything is checked before anything is written: an existing table is never touched.
    QStringList existing;
    for (const db::TableDef& t : schema.tables)
        if (QFileInfo::exists(dir.filePath(t.fileName)))
            existing << dir.filePath(t.fileName);
    if (mode == Mode::Demo)
        for (const QString& l : listNames)
            if (QFileInfo::exists(dir.filePath(l)))
                existing << dir.filePath(l);
    if (!existing.isEmpty())
        return fail(QStringLiteral("refusing to overwrite existing %1; nothing was written")
                        .arg(existing.join(QStringLiteral(", "))));
    if (QFileInfo(dirArg).exists() && !QFileInfo(dirArg).isDir())
        return fail(QStringLiteral("%1 is not a directory").arg(dirArg));
    if (!QDir().mkpath(dirArg))
        return fail(QStringLiteral("cannot create the directory %1").arg(dirArg));

    try {
        std::vector<std::unique_ptr<init::TableFile>> files;
        for (const char* t : {"nomen", "prihod", "rashod"})
            files.push_back(std::make_unique<init::TableFile>(
                dir.path(), *schema.table(QString::fromLatin1(t)), schema.formatVersion));
        const init::TableFiles set{*files[0], *files[1], *files[2]};

        init::ListFiles lists;
        if (mode == Mode::Demo)
            init::writeDemo(set, QDate::currentDate(), &lists);
        else if (mode == Mode::Generate)
            init::writeGenerated(set, int(items), docs);

        for (auto& f : files)
            f->finish();
        // Encode the list files before publishing anything, so a failure leaves nothing.
        QList<QPair<QString, QByteArray>> listBytes;
        for (const auto& [name, lines] : lists)
            listBytes.append({name, encodeListFile(lines)});

        db::publishAll(files);
        for (const auto& [name, bytes] : listBytes) {
            QSaveFile out(dir.filePath(name));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()
                || !out.commit())
                return fail(QStringLiteral("cannot write %1: %2")
                                .arg(dir.filePath(name), out.errorString()));
        }
    } catch (const init::Failure& e) {
        return fail(QString::fromUtf8(e.what()));
    } catch (const db::Error& e) {
        return fail(e.message());
    }

    say(QStringLiteral("made %1").arg(QDir(dirArg).absolutePath()));
    return 0;
}

} // namespace
