#include "platform/db/pg/backup.h"

#include "platform/db/error.h"
#include "platform/db/pg/connect.h"
#include "platform/db/pg/session.h"
#include "platform/db/pg/tables.h"
#include "platform/db/server.h"
#include "platform/db/tablefile.h"
#include "platform/process/os.h"
#include "text/codepage.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <libpq-fe.h>

#include <QRegularExpression>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>


namespace db::pgbackup {

namespace {

// A password-file line matching any server, database and user.
QByteArray passfileLine(const QByteArray& password)
{
    QByteArray escaped;
    for (char c : password) {
        if (c == '\\' || c == ':')
            escaped += '\\';
        escaped += c;
    }
    return "*:*:*:*:" + escaped + '\n';
}

QString firstLines(const QByteArray& text)
{
    QStringList lines;
    for (const QString& l : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QString t = l.trimmed();
        if (!t.isEmpty() && lines.size() < 4)
            lines << t;
    }
    return lines.join(QStringLiteral("; "));
}

QString dbName(PgSession& pg)
{
    return QString::fromUtf8(PQdb(pg.handle()));
}

bool exists(PgSession& pg, const QString& name)
{
    const QByteArray n = name.toUtf8();
    const char* v[] = {n.constData()};
    PGresult* r = pg.run("SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, v, nullptr);
    const bool found = PQntuples(r) > 0;
    PQclear(r);
    return found;
}

QString quoted(const QString& identifier)
{
    QString s = identifier;
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString literal(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// One field of a COPY text line, its escapes undone; nullopt for \N.
std::optional<QByteArray> copyField(const QByteArray& raw)
{
    if (raw == "\\N")
        return std::nullopt;
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\' || i + 1 >= raw.size()) {
            out += c;
            continue;
        }
        const char e = raw[++i];
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            int v = 0, n = 0;
            while (n < 2 && i + 1 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1]))) {
                v = v * 16 + QByteArray(1, raw[++i]).toInt(nullptr, 16);
                ++n;
            }
            out += char(v);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int v = e - '0', n = 1;
                while (n < 3 && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7') {
                    v = v * 8 + (raw[++i] - '0');
                    ++n;
                }
                out += char(v);
            } else {
                out += e;
            }
        }
    }
    return out;
}

QByteArray encodeListFile(const QStringList& lines, const QString& name)
{
    QByteArray out;
    bool lacks = false;
    for (const QString& line : lines) {
        qsizetype lacking = -1;
        out += text::toCp1251(line, &lacking);
        out += "\r\n";
        lacks = lacks || lacking >= 0;
    }
    if (lacks)
        throw Error(QStringLiteral("%1: строка списка не записывается в кодировке 1251").arg(name));
    return out;
}

// The rights on the program's tables that the database in use gives (to the
// storekeepers' group role), given on the new one too: a dump carries them, a data
// directory has none.
void grantAsInUse(PgSession& inUse, const QString& newConninfo, const Schema& schema)
{
    QStringList tables{QLatin1String(kPgListsTable)};
    for (const TableDef& t : schema.tables)
        tables << t.name.toLower();
    QStringList grants;
    for (const QString& table : std::as_const(tables)) {
        const QByteArray name = table.toUtf8();
        const char* v[] = {name.constData()};
        PGresult* r = inUse.run("SELECT grantee, string_agg(privilege_type, ', ') FROM "
                                "information_schema.role_table_grants WHERE table_schema = current_schema() "
                                "AND table_name = $1 AND grantee <> current_user GROUP BY grantee",
                                1, nullptr, v, nullptr);
        for (int i = 0; i < PQntuples(r); ++i)
            grants << QStringLiteral("GRANT %1 ON %2 TO %3")
                          .arg(QString::fromUtf8(PQgetvalue(r, i, 1)), table,
                               quoted(QString::fromUtf8(PQgetvalue(r, i, 0))));
        PQclear(r);
    }
    if (grants.isEmpty())
        return;
    PgSession pg(newConninfo, Schema{}, false);
    for (const QString& g : std::as_const(grants))
        pg.exec(g);
}

} // namespace

const QStringList& listFileNames()
{
    static const QStringList names = {QStringLiteral("strani.txt"),  QStringLiteral("typNomen.txt"),
                                      QStringLiteral("page.txt"),    QStringLiteral("ot.txt"),
                                      QStringLiteral("offices.txt"), QStringLiteral("typ.txt")};
    return names;
}

server::Lists readLists(const QString& dir)
{
    server::Lists lists;
    for (const QString& name : listFileNames()) {
        QFile f(QDir(dir).filePath(name));
        QStringList lines;
        if (f.open(QIODevice::ReadOnly)) {
            QString text = text::fromCp1251(f.readAll());
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            if (text.endsWith(QLatin1Char('\n')))
                text.chop(1);
            if (!text.isEmpty())
                lines = text.split(QLatin1Char('\n'));
        }
        lists.append({name, lines});
    }
    return lists;
}

QString& programDirectory()
{
    static QString dir;
    return dir;
}

void setProgramDirectory(const QString& dir)
{
    programDirectory() = dir;
}

QString program(const QString& name)
{
    // findExecutable gives Windows its ".exe"; a missing one keeps its name for the message.
    if (!programDirectory().isEmpty()) {
        const QString found = QStandardPaths::findExecutable(name, {programDirectory()});
        return found.isEmpty() ? QDir(programDirectory()).filePath(name) : found;
    }
    // The installed program ships its own beside it (Windows has no system copy).
    const QString beside =
        QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
    if (!beside.isEmpty())
        return beside;
    const QString own = QStringLiteral("/usr/lib/postgresql/15/bin/") + name;
    if (QFileInfo(own).isExecutable())
        return own;
    return QStandardPaths::findExecutable(name);
}

QString privateFolder()
{
    QString base = proc::os::runtimeFolder();
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QDir::tempPath();
    const QString dir = QDir(base).filePath(QStringLiteral("mervano-%1").arg(proc::os::userTag()));
    if (!QFileInfo(dir).isDir())
        QDir().mkpath(dir);
    // Never a folder someone else made for us.
    if (proc::os::isOwnFolder(dir)) {
        proc::os::restrictToOwner(dir);
        return dir;
    }
    return base;
}

QString privateTemplate(const QString& kind)
{
    return QDir(privateFolder()).filePath(QStringLiteral("mervano-%1-%2-XXXXXX").arg(kind).arg(QCoreApplication::applicationPid()));
}

void removeLeftovers()
{
    static const QRegularExpression ours(QStringLiteral("^mervano-(pgpass|dump|restore)-(?:(\\d+)-)?[A-Za-z0-9]{6}$"));
    for (const QString& folder : {privateFolder(), QDir::tempPath()}) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& e : entries) {
            const auto m = ours.match(e.fileName());
            if (!m.hasMatch() || !proc::os::ownedByUser(e.filePath()) || e.isSymLink())
                continue;
            // A process that still runs is busy with its own.
            const qint64 pid = m.captured(2).toLongLong();
            if (pid > 0 && proc::os::processRunning(pid))
                continue;
            if (e.isDir())
                QDir(e.filePath()).removeRecursively();
            else
                QFile::remove(e.filePath());
        }
    }
}

ToolResult runTool(const QString& programPath, const QStringList& args, const QString& conninfo)
{
    ToolResult result;
    const QString name = QFileInfo(programPath).fileName();
    if (programPath.isEmpty() || !QFileInfo(programPath).isExecutable()) {
        result.error = QStringLiteral("не найдена программа %1: установите пакет postgresql-client-15")
                           .arg(name.isEmpty() ? QStringLiteral("PostgreSQL") : name);
        return result;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QByteArray password = server::password();
    if (password.isEmpty())
        password = env.value(QStringLiteral("PGPASSWORD")).toUtf8();
    env.remove(QStringLiteral("PGPASSWORD"));
    std::unique_ptr<QTemporaryFile> passfile;
    if (!password.isEmpty()) {
        passfile = std::make_unique<QTemporaryFile>(privateTemplate(QStringLiteral("pgpass")));
        if (!passfile->open()
            || !passfile->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || !proc::os::restrictToOwner(passfile->fileName())
            || passfile->write(passfileLine(password)) < 0 || !passfile->flush()) {
            result.error = QStringLiteral("не удалось записать временный файл паролей: %1").arg(passfile->errorString());
            return result;
        }
        env.insert(QStringLiteral("PGPASSFILE"), passfile->fileName());
    }
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    if (!conninfo.isEmpty()) {
        // Every part of the connection string as libpq's own variable: what another
        // user can read of the command line names no server, database or user.
        char* why = nullptr;
        PQconninfoOption* opts = PQconninfoParse(conninfo.toUtf8().constData(), &why);
        if (!opts) {
            result.error = QStringLiteral("неверная строка соединения: %1").arg(QString::fromUtf8(why ? why : ""));
            PQfreemem(why);
            return result;
        }
        for (PQconninfoOption* o = opts; o->keyword; ++o)
            if (o->envvar && o->val && *o->val && qstrcmp(o->keyword, "password") != 0)
                env.insert(QString::fromLatin1(o->envvar), QString::fromUtf8(o->val));
        PQconninfoFree(opts);
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(programPath);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QByteArray err;
    QEventLoop loop;
    bool done = false;
    QObject::connect(&p, &QProcess::readyReadStandardError, &loop, [&] { err += p.readAllStandardError(); });
    QObject::connect(&p, &QProcess::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QObject::connect(&p, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            done = true;
            loop.quit();
        }
    });
    p.start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    err += p.readAllStandardError();
    p.readAllStandardOutput();
    if (p.error() == QProcess::FailedToStart) {
        result.error = QStringLiteral("не удалось запустить %1: %2").arg(name, p.errorString());
        return result;
    }
    result.started = true;
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (!result.ok()) {
        result.error = firstLines(err);
        if (result.error.isEmpty())
            result.error = QStringLiteral("%1 завершился с кодом %2").arg(name).arg(result.exitCode);
    }
    return result;
}

QString dumpDatabase(const QString& conninfo, const Schema& schema, const QString& file)
{
    QString where;
    try {
        PgSession pg(conninfo, schema, true);
        where = pg.where();
        for (const TableDef& t : schema.tables)
            if (const QString why = pg.tableProblem(t.name); !why.isEmpty())
                return why;
    } catch (const Error& e) {
        return e.message();
    }
    // Made first, so that the dump is the user's alone from its first byte.
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || !proc::os::restrictToOwner(file))
            return QStringLiteral("Не удалось выгрузить базу данных (%1): %2").arg(where, f.errorString());
    }
    const ToolResult r = runTool(program(QStringLiteral("pg_dump")),
                                 {QStringLiteral("--format=custom"), QStringLiteral("--no-password"),
                                  QStringLiteral("--file=") + file},
                                 conninfo);
    if (!r.ok()) {
        QFile::remove(file);
        return QStringLiteral("Не удалось выгрузить базу данных (%1): %2").arg(where, r.error);
    }
    return {};
}

QString newDatabaseName(const QString& current, const QDate& date, const std::function<bool(const QString&)>& taken)
{
    const QString stamp = QLatin1Char('_') + date.toString(QStringLiteral("yyyyMMdd"));
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? stamp : stamp + QStringLiteral("_%1").arg(n);
        QString base = current;
        // PostgreSQL cuts names at 63 bytes: the suffix must survive.
        while (!base.isEmpty() && (base + suffix).toUtf8().size() > 63)
            base.chop(1);
        const QString name = base + suffix;
        if (!taken(name))
            return name;
    }
}

QString restoreAsNewDatabase(const QString& conninfo, const Schema& schema, const QString& sourceDir,
                             Restored* out)
{
    const QString dump = QDir(sourceDir).filePath(QLatin1String(kDumpFile));
    const bool fromDump = QFileInfo::exists(dump);
    std::unique_ptr<PgSession> admin;
    QString name;
    try {
        admin = std::make_unique<PgSession>(conninfo, Schema{}, false);
        PGresult* r = admin->run("SELECT rolcreatedb OR rolsuper, current_user, datcollate, datctype "
                                 "FROM pg_roles, pg_database "
                                 "WHERE rolname = current_user AND datname = current_database()");
        const bool may = PQntuples(r) == 1 && QByteArray(PQgetvalue(r, 0, 0)) == "t";
        const QString role = PQntuples(r) == 1 ? QString::fromUtf8(PQgetvalue(r, 0, 1)) : QString();
        const QString collate = PQntuples(r) == 1 ? QString::fromUtf8(PQgetvalue(r, 0, 2)) : QString();
        const QString ctype = PQntuples(r) == 1 ? QString::fromUtf8(PQgetvalue(r, 0, 3)) : QString();
        PQclear(r);
        if (!may)
            return QStringLiteral("Роли «%1» не разрешено создавать базы данных (%2): восстановление "
                                  "делается в новую базу, нужна роль с правом CREATEDB; ничего не создано")
                .arg(role, admin->where());
        const QString current = dbName(*admin);
        for (int attempt = 0;; ++attempt) {
            name = newDatabaseName(current, QDate::currentDate(), [&](const QString& n) { return exists(*admin, n); });
            try {
                // The new database reads and sorts text as the one in use does.
                admin->exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' LC_COLLATE %2 LC_CTYPE %3 TEMPLATE template0")
                                .arg(quoted(name), literal(collate), literal(ctype)));
                break;
            } catch (const Error&) {
                // Taken meanwhile by someone else: the next free name.
                if (admin->lastState() != "42P04" || attempt > 20)
                    throw;
            }
        }
    } catch (const Error& e) {
        return e.message();
    }

    Restored made;
    made.name = name;
    made.conninfo = server::withDatabase(conninfo, name);
    QString problem;
    try {
        if (fromDump) {
            const ToolResult r = runTool(program(QStringLiteral("pg_restore")),
                                         {QStringLiteral("--no-owner"), QStringLiteral("--single-transaction"),
                                          QStringLiteral("--exit-on-error"), QStringLiteral("--no-password"),
                                          QStringLiteral("--dbname="), dump},
                                         made.conninfo);
            if (!r.ok())
                problem = QStringLiteral("pg_restore: %1").arg(r.error);
        } else {
            server::create(made.conninfo, schema, readLists(sourceDir), sourceDir);
            grantAsInUse(*admin, made.conninfo, schema);
        }
        if (problem.isEmpty()) {
            PgSession check(made.conninfo, schema, true);
            made.where = check.where();
            for (const TableDef& t : schema.tables)
                if (problem.isEmpty())
                    problem = check.tableProblem(t.name);
        }
    } catch (const Error& e) {
        problem = e.message();
    }
    if (!problem.isEmpty()) {
        QString dropped = QStringLiteral("новая база «%1» удалена").arg(name);
        try {
            admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoted(name)));
        } catch (const Error& e) {
            dropped = QStringLiteral("новую базу «%1» удалить не удалось: %2").arg(name, e.message());
        }
        return QStringLiteral("Восстановление на сервер не удалось (%1, новая база «%2»): %3; %4")
            .arg(admin->where(), name, problem, dropped);
    }
    *out = made;
    return {};
}

void dumpToDirectory(const QString& dumpFile, const Schema& schema, const QString& dir)
{
    QTemporaryFile data(QDir(dir).filePath(QStringLiteral(".mervano-data-XXXXXX")));
    if (!data.open())
        throw Error(QStringLiteral("не удалось создать временный файл в %1: %2").arg(dir, data.errorString()));
    data.close();
    const ToolResult r = runTool(program(QStringLiteral("pg_restore")),
                                 {QStringLiteral("--data-only"), QStringLiteral("--file=") + data.fileName(), dumpFile});
    if (!r.ok())
        throw Error(QStringLiteral("выгрузка базы не читается: %1").arg(r.error));
    QFile in(data.fileName());
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(data.fileName(), in.errorString()));

    std::vector<std::unique_ptr<NewTableFile>> files;
    QHash<QString, QStringList> lists;
    QStringList seen;
    int version = -1;
    while (!in.atEnd()) {
        QByteArray line = in.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (!line.startsWith("COPY ") || !line.endsWith(" FROM stdin;"))
            continue;
        // COPY public.nomen (id, artikul, ...) FROM stdin;
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        QString table = QString::fromUtf8(line.mid(5, open - 5)).trimmed().remove(QLatin1Char('"'));
        table = table.section(QLatin1Char('.'), -1);
        QStringList cols;
        for (const QString& c : QString::fromUtf8(line.mid(open + 1, close - open - 1)).split(QLatin1Char(',')))
            cols << c.trimmed().remove(QLatin1Char('"'));
        const TableDef* t = schema.table(table);
        std::unique_ptr<NewTableFile> file;
        std::vector<int> fieldOf(cols.size(), -1);
        std::optional<Statement> ins;
        if (t) {
            file = std::make_unique<NewTableFile>(dir, *t, schema.formatVersion);
            QStringList names, marks;
            for (int i = 0; i < cols.size(); ++i) {
                for (int f = 0; f < t->fields.size(); ++f)
                    if (t->fields[f].name.compare(cols[i], Qt::CaseInsensitive) == 0)
                        fieldOf[i] = f;
                if (fieldOf[i] < 0)
                    throw Error(QStringLiteral("в таблице %1 выгрузки лишнее поле %2").arg(table, cols[i]));
                names << t->fields[fieldOf[i]].name;
                marks << QStringLiteral("?%1").arg(i + 1);
            }
            ins = file->prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(t->name, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
            seen << t->name;
        }
        while (true) {
            if (in.atEnd())
                throw Error(QStringLiteral("выгрузка базы оборвана в таблице %1").arg(table));
            QByteArray row = in.readLine();
            if (row.endsWith('\n'))
                row.chop(1);
            if (row == "\\.")
                break;
            const QList<QByteArray> raw = row.split('\t');
            if (raw.size() != cols.size())
                throw Error(QStringLiteral("выгрузка базы повреждена в таблице %1").arg(table));
            if (t) {
                for (int i = 0; i < cols.size(); ++i) {
                    const auto v = copyField(raw[i]);
                    if (!v) {
                        ins->bindNull(i + 1);
                        continue;
                    }
                    switch (t->fields[fieldOf[i]].type) {
                    case FieldType::AutoInc:
                    case FieldType::Integer:
                        ins->bindInt64(i + 1, v->toLongLong());
                        break;
                    case FieldType::Float:
                        ins->bindDouble(i + 1, v->toDouble());
                        break;
                    default:
                        ins->bindUtf8(i + 1, *v);
                        break;
                    }
                }
                ins->step();
                ins->reset();
            } else if (table == QLatin1String(kPgListsTable) && cols.size() == 2) {
                const auto n = copyField(raw[cols.indexOf(QStringLiteral("name"))]);
                const auto c = copyField(raw[cols.indexOf(QStringLiteral("content"))]);
                const QString content = c ? QString::fromUtf8(*c) : QString();
                if (n)
                    lists.insert(QString::fromUtf8(*n),
                                 content.isEmpty() ? QStringList() : content.split(QLatin1Char('\n')));
            } else if (table == QLatin1String(kPgFormatTable) && cols.size() == 1) {
                const auto v = copyField(raw[0]);
                version = v ? v->toInt() : -1;
            }
        }
        if (t) {
            ins->finalize();
            ins.reset();
            file->finish();
            files.push_back(std::move(file));
        }
    }
    if (version < 0)
        throw Error(QStringLiteral("в выгрузке нет таблиц программы"));
    if (version != schema.formatVersion)
        throw Error(QStringLiteral("выгрузка базы другой версии формата (%1, программе нужна %2)")
                        .arg(version)
                        .arg(schema.formatVersion));
    // A dump of an earlier version has no history: the directory begins one.
    for (const TableDef& t : schema.tables)
        if (!seen.contains(t.name) && !t.journal)
            throw Error(QStringLiteral("в выгрузке нет таблицы %1").arg(t.name));
    // Encoded before anything is published, so a failure leaves nothing behind.
    QList<QPair<QString, QByteArray>> listBytes;
    for (const QString& name : listFileNames())
        if (lists.contains(name))
            listBytes.append({name, encodeListFile(lists.value(name), name)});
    size_t published = 0;
    QStringList written;
    try {
        for (; published < files.size(); ++published)
            files[published]->publish();
        for (const auto& [name, bytes] : listBytes) {
            QSaveFile outFile(QDir(dir).filePath(name));
            if (!outFile.open(QIODevice::WriteOnly) || outFile.write(bytes) != bytes.size() || !outFile.commit())
                throw Error(QStringLiteral("не удалось записать %1: %2").arg(name, outFile.errorString()));
            written << name;
        }
    } catch (...) {
        for (size_t k = 0; k < published; ++k)
            files[k]->unpublish();
        for (const QString& name : std::as_const(written))
            QFile::remove(QDir(dir).filePath(name));
        throw;
    }
}

} // namespace db::pgbackup
