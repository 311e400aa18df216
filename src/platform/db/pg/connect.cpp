#include "platform/db/pg/connect.h"

#include "platform/db/changes.h"
#include "platform/db/error.h"
#include "platform/db/pg/session.h"
#include "platform/db/pg/tables.h"
#include "platform/process/os.h"

#include <QRegularExpression>
#include <QStringList>

#include <libpq-fe.h>

#include <mutex>


namespace db::server {

namespace {

std::mutex g_mutex;
QByteArray g_password;

// Overwrites the old bytes before they are let go.
void wipe(QByteArray& b)
{
    b.fill('\0');
    b.clear();
}


QString quoted(const QString& value)
{
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

} // namespace

bool passwordIn(const QString& conninfo)
{
    PQconninfoOption* opts = PQconninfoParse(conninfo.toUtf8().constData(), nullptr);
    if (!opts) // not a connection string at all: libpq says so when it is used
        return conninfo.contains(QRegularExpression(QStringLiteral("password"), QRegularExpression::CaseInsensitiveOption));
    bool found = false;
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val)
            found = true;
    PQconninfoFree(opts);
    return found;
}

QString passwordRefused()
{
    return QStringLiteral("Пароль в строке соединения не допускается: он берётся из файла паролей (~/.pgpass) "
                          "или файла служб, или программа спрашивает его");
}

QString placeOf(PGconn* c, const QString& conninfo)
{
    QString host = QString::fromUtf8(c && PQhost(c) ? PQhost(c) : "");
    QString dbname = QString::fromUtf8(c && PQdb(c) ? PQdb(c) : "");
    QString service;
    if (PQconninfoOption* opts = PQconninfoParse(conninfo.toUtf8().constData(), nullptr)) {
        for (PQconninfoOption* o = opts; o->keyword; ++o) {
            const QString v = QString::fromUtf8(o->val ? o->val : "");
            if (qstrcmp(o->keyword, "service") == 0)
                service = v;
            else if (qstrcmp(o->keyword, "host") == 0 && host.isEmpty())
                host = v;
            else if (qstrcmp(o->keyword, "dbname") == 0 && dbname.isEmpty())
                dbname = v;
        }
        PQconninfoFree(opts);
    }
    if (host.isEmpty() && dbname.isEmpty() && !service.isEmpty())
        return QStringLiteral("служба «%1»").arg(service);
    if (host.isEmpty())
        host = QStringLiteral("по умолчанию");
    if (dbname.isEmpty())
        dbname = QStringLiteral("по умолчанию");
    return QStringLiteral("сервер «%1», база «%2»").arg(host, dbname);
}

QString explain(const QString& libpqText)
{
    const QString raw = libpqText.trimmed();
    static const struct {
        const char* pattern;
        const char* said;
    } known[] = {
        {"definition of service \"[^\"]*\" not found", "такой службы нет в файле служб (~/.pg_service.conf)"},
        {"service file .* not found", "файла служб нет"},
        {"could not translate host name", "имя сервера не найдено"},
        {"Connection refused|No such file or directory", "сервер не отвечает: он не запущен или недоступен"},
        {"timeout expired|timed out", "сервер не ответил вовремя"},
        {"password authentication failed", "сервер не принял пароль"},
        {"no password supplied", "нужен пароль"},
        {"database \"[^\"]*\" does not exist", "на сервере нет такой базы данных"},
        {"role \"[^\"]*\" does not exist", "на сервере нет такой роли"},
        {"no pg_hba.conf entry", "сервер не допускает это соединение (pg_hba.conf)"},
        {"permission denied for database", "роли не разрешено соединяться с этой базой данных"},
        {"the database system is (starting up|shutting down|in recovery mode)", "сервер запускается или останавливается"},
        {"too many clients|remaining connection slots", "на сервере нет свободных соединений"},
        {"terminating connection due to administrator command", "сервер прервал соединение (остановлен или перезапущен)"},
        {"server closed the connection unexpectedly|connection to server was lost|no connection to the server|Broken pipe|Connection reset",
         "сервер закрыл соединение"},
    };
    for (const auto& k : known)
        if (raw.contains(QRegularExpression(QString::fromUtf8(k.pattern))))
            return QString::fromUtf8(k.said) + QStringLiteral(" (") + raw.simplified() + QLatin1Char(')');
    return raw;
}

void setPassword(const QString& password)
{
    std::lock_guard lock(g_mutex);
    wipe(g_password);
    g_password = password.toUtf8();
}

void forgetPassword()
{
    std::lock_guard lock(g_mutex);
    wipe(g_password);
}

bool hasPassword()
{
    std::lock_guard lock(g_mutex);
    return !g_password.isEmpty();
}

QByteArray password()
{
    std::lock_guard lock(g_mutex);
    return g_password;
}

namespace {

// `dbname`, when given, stands in for the database the connection string names.
PGconn* connectTo(const QString& conninfo, const char* dbname)
{
    const QByteArray info = conninfo.toUtf8();
    std::lock_guard lock(g_mutex);
    // The connection string is expanded first; what comes after it wins.
    const char* keys[] = {"dbname", nullptr, nullptr, nullptr};
    const char* values[] = {info.constData(), nullptr, nullptr, nullptr};
    int n = 1;
    if (dbname) {
        keys[n] = "dbname";
        values[n++] = dbname;
    }
    if (!g_password.isEmpty()) {
        keys[n] = "password";
        values[n++] = g_password.constData();
    }
    return PQconnectdbParams(keys, values, 1);
}

// The server checks the password before the database, so a missing database after
// a checked password fails just like a wrong password, and its words depend on its
// language. The maintenance database with the same role and password tells them
// apart: if it lets the role in, the password was right.
bool passwordTurnedDown(PGconn* failed, const QString& conninfo)
{
    if (!PQconnectionUsedPassword(failed))
        return false;
    if (const char* db = PQdb(failed); db && qstrcmp(db, "postgres") == 0)
        return true;
    PGconn* probe = connectTo(conninfo, "postgres");
    const bool in = PQstatus(probe) == CONNECTION_OK;
    PQfinish(probe);
    return !in;
}

} // namespace

PGconn* connectWithPassword(const QString& conninfo)
{
    return connectTo(conninfo, nullptr);
}

namespace {

// A line typed on the terminal without echo; false without a terminal.
bool readHidden(const QString& prompt, QByteArray* typed)
{
    return proc::os::readHiddenLine(prompt, typed);
}

} // namespace

QString passwordFromTerminal(const QString& conninfo)
{
    if (passwordIn(conninfo))
        return passwordRefused();
    for (int attempt = 0;; ++attempt) {
        PGconn* c = connectWithPassword(conninfo);
        if (PQstatus(c) == CONNECTION_OK) {
            PQfinish(c);
            return {};
        }
        const QString place = placeOf(c, conninfo);
        const QString why = explain(QString::fromUtf8(PQerrorMessage(c)));
        const QString role = QString::fromUtf8(PQuser(c) ? PQuser(c) : "");
        const bool asks = PQconnectionNeedsPassword(c) || (hasPassword() && passwordTurnedDown(c, conninfo));
        PQfinish(c);
        QByteArray typed;
        if (!asks || attempt >= 3
            || !readHidden(QStringLiteral("Пароль роли «%1» (%2): ").arg(role, place), &typed) || typed.isEmpty()) {
            forgetPassword();
            return QStringLiteral("Не удалось соединиться с базой данных (%1): %2").arg(place, why);
        }
        setPassword(QString::fromUtf8(typed));
        typed.fill('\0');
    }
}

bool hasProgramTables(const QString& conninfo)
{
    PgSession pg(conninfo, Schema{}, false);
    return pg.hasTable(QLatin1String(kPgFormatTable));
}

Trial tryConnection(const QString& conninfo, const Schema& schema)
{
    Trial t;
    if (passwordIn(conninfo)) {
        t.message = passwordRefused();
        return t;
    }
    PGconn* c = connectWithPassword(conninfo);
    if (PQstatus(c) != CONNECTION_OK) {
        const QString place = placeOf(c, conninfo);
        const QString why = explain(QString::fromUtf8(PQerrorMessage(c)));
        const char* user = PQuser(c);
        const QString role = QString::fromUtf8(user ? user : "");
        if (PQconnectionNeedsPassword(c)) {
            t.outcome = Outcome::NeedsPassword;
            t.message = QStringLiteral("Сервер требует пароль роли «%1» (%2)").arg(role, place);
        } else if (passwordTurnedDown(c, conninfo)) {
            t.outcome = Outcome::WrongPassword;
            t.message = QStringLiteral("Сервер не принял пароль роли «%1» (%2): %3").arg(role, place, why);
        } else {
            t.message = QStringLiteral("Не удалось соединиться с базой данных (%1): %2").arg(place, why);
        }
        PQfinish(c);
        return t;
    }
    // Without a grant the format version cannot be read, which would read as a
    // database without the tables.
    {
        const QByteArray sql = "SELECT has_table_privilege(t, 'SELECT') FROM to_regclass('"
                               + QByteArray(kPgFormatTable) + "') AS t WHERE t IS NOT NULL";
        PGresult* r = PQexec(c, sql.constData());
        const bool refused = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                             && QByteArray(PQgetvalue(r, 0, 0)) == "f";
        PQclear(r);
        if (refused) {
            const char* user = PQuser(c);
            t.message = QStringLiteral("Роли «%1» не разрешено читать и писать таблицы программы (%2): "
                                       "её включают в группу кладовщиков (mervano-init --grant)")
                            .arg(QString::fromUtf8(user ? user : ""), placeOf(c, conninfo));
            PQfinish(c);
            return t;
        }
    }
    PQfinish(c);
    try {
        PgSession session(conninfo, schema, true);
        QStringList problems;
        for (const TableDef& table : schema.tables) {
            const QString why = session.tableProblem(table.name);
            if (!why.isEmpty() && !problems.contains(why) && !table.madeWhenMissing)
                problems << why;
        }
        if (!problems.isEmpty()) {
            t.message = problems.join(QLatin1Char('\n'));
            return t;
        }
    } catch (const Error& e) {
        t.message = e.message();
        return t;
    }
    t.outcome = Outcome::Ok;
    return t;
}

namespace {
// The role's name as SQL writes it; throws Error when the server has no such role.
QString roleIdent(PgSession& pg, const QString& role)
{
    const QByteArray name = role.toUtf8();
    const char* v[] = {name.constData()};
    PGresult* r = pg.run("SELECT quote_ident(rolname) FROM pg_roles WHERE rolname = $1", 1, nullptr, v, nullptr);
    const QString ident = PQntuples(r) == 1 ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QString();
    PQclear(r);
    if (ident.isEmpty())
        throw Error(QStringLiteral("На сервере нет роли «%1» (%2): создайте её (CREATE ROLE %1 NOLOGIN)")
                        .arg(role, pg.where()));
    return ident;
}
} // namespace

void requireRole(const QString& conninfo, const QString& role)
{
    PgSession pg(conninfo, Schema{}, false);
    roleIdent(pg, role);
}

void grantTo(const QString& conninfo, const Schema& schema, const QString& role)
{
    PgSession pg(conninfo, schema, false);
    const QString ident = roleIdent(pg, role);
    // What is made again is there already: the server's notes of that say nothing.
    pg.exec(QStringLiteral("SET client_min_messages = warning"));
    QStringList tables, kept, journal;
    for (const TableDef& t : schema.tables) {
        (t.journal ? journal : tables) << t.name.toLower();
        // The triggers that keep a sum run as the storekeeper who writes the table.
        for (const KeptSumDef& k : t.keptSums)
            kept << k.name.toLower();
    }
    pg.exec(QStringLiteral("BEGIN"));
    try {
        // The triggers run with the owner's rights (also on tables made before).
        pg.exec(pgKeepIdsFunction());
        for (const QString& sql : pgSubstringIndexStatements(schema) + pgServerOnlyIndexStatements(schema))
            pg.exec(sql);
        for (const QString& sql : pgChangeFeedFunction(schema))
            pg.exec(sql);
        pg.exec(QStringLiteral("GRANT SELECT ON SEQUENCE %1 TO %2")
                    .arg(pgChangeCounters(schema).join(QStringLiteral(", ")), ident));
        pg.exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE %1 TO %2")
                    .arg((tables + kept + QStringList{QLatin1String(kPgListsTable)}).join(QStringLiteral(", ")),
                         ident));
        pg.exec(QStringLiteral("GRANT SELECT ON TABLE %1 TO %2").arg(QLatin1String(kPgFormatTable), ident));
        // The history is only added to, by the triggers of the writes; what was
        // granted before on it is taken back.
        for (const QString& sql : pgJournalStatements(schema))
            pg.exec(sql);
        for (const QString& j : std::as_const(journal)) {
            pg.exec(QStringLiteral("REVOKE ALL ON TABLE %1 FROM %2").arg(j, ident));
            pg.exec(QStringLiteral("GRANT SELECT, INSERT ON TABLE %1 TO %2").arg(j, ident));
        }
        tables += journal;
        for (const QString& t : tables) {
            PGresult* s = pg.run(QStringLiteral("SELECT pg_get_serial_sequence('%1', 'id')").arg(t).toUtf8());
            const QString seq = PQgetisnull(s, 0, 0) ? QString() : QString::fromUtf8(PQgetvalue(s, 0, 0));
            PQclear(s);
            // New ids come from the sequence; nobody but the owner moves it.
            if (!seq.isEmpty()) {
                pg.exec(QStringLiteral("REVOKE SELECT, UPDATE ON SEQUENCE %1 FROM %2").arg(seq, ident));
                pg.exec(QStringLiteral("GRANT USAGE ON SEQUENCE %1 TO %2").arg(seq, ident));
            }
        }
        pg.exec(QStringLiteral("COMMIT"));
    } catch (const Error& e) {
        try {
            pg.exec(QStringLiteral("ROLLBACK"));
        } catch (const Error&) {
        }
        throw Error(QStringLiteral("Не удалось дать права роли «%1» (%2): %3; ничего не изменено")
                        .arg(role, pg.where(), e.message()));
    }
}

QString conninfoOf(const QString& host, const QString& port, const QString& dbname, const QString& user)
{
    QStringList parts;
    const QPair<const char*, QString> all[] = {
        {"host", host.trimmed()}, {"port", port.trimmed()}, {"dbname", dbname.trimmed()}, {"user", user.trimmed()}};
    for (const auto& [key, value] : all)
        if (!value.isEmpty())
            parts << QLatin1String(key) + QLatin1Char('=') + quoted(value);
    return parts.join(QLatin1Char(' '));
}

} // namespace db::server
