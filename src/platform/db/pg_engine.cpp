#include "platform/db/pg_engine.h"

#include "platform/db/changes.h"
#include "platform/db/error.h"
#include "platform/db/pg/statement.h"
#include "platform/db/pg_connect.h"
#include "platform/db/sql_tokens.h"
#include "platform/db/sqlite_engine.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace db {

namespace {

struct Tok {
    enum Kind { Space, Word, Quoted, String, Number, Param, Punct } kind;
    QString text;
};

QVector<Tok> lex(const QString& s)
{
    QVector<Tok> out;
    const int n = s.size();
    int i = 0;
    auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    while (i < n) {
        const QChar c = s.at(i);
        const int start = i;
        Tok::Kind kind = Tok::Punct;
        if (c.isSpace()) {
            while (i < n && s.at(i).isSpace())
                ++i;
            kind = Tok::Space;
        } else if (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
            while (i < n && s.at(i) != QLatin1Char('\n'))
                ++i;
            kind = Tok::Space;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (s.at(i) == c) {
                    if (i + 1 < n && s.at(i + 1) == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            kind = c == QLatin1Char('\'') ? Tok::String : Tok::Quoted;
        } else if ((c == QLatin1Char('?') || c == QLatin1Char(':') || c == QLatin1Char('@')
                    || c == QLatin1Char('$'))
                   && (c == QLatin1Char('?') || (i + 1 < n && (s.at(i + 1).isLetter() || s.at(i + 1) == QLatin1Char('_'))))) {
            ++i;
            while (i < n && isWordChar(s.at(i)))
                ++i;
            kind = Tok::Param;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s.at(i + 1).isDigit())) {
            while (i < n && (s.at(i).isLetterOrNumber() || s.at(i) == QLatin1Char('.')))
                ++i;
            kind = Tok::Number;
        } else if (isWordChar(c)) {
            while (i < n && isWordChar(s.at(i)))
                ++i;
            kind = Tok::Word;
        } else {
            ++i;
            if (i < n && QStringLiteral("<>!=|").contains(c) && QStringLiteral("<>=|").contains(s.at(i)))
                ++i;
        }
        out.push_back({kind, s.mid(start, i - start)});
    }
    return out;
}

bool word(const Tok& t, const char* w)
{
    return t.kind == Tok::Word && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
}

// Words after which a closing bracket of a subquery in FROM has no alias.
bool endsFromItem(const Tok& t)
{
    static const char* const words[] = {"where", "group", "order", "limit", "union", "join", "on",
                                        "left", "inner", "cross", "having", "except", "intersect",
                                        "offset", "natural", "right", "full", "window", "for"};
    if (t.kind == Tok::Punct)
        return true;
    for (const char* w : words)
        if (word(t, w))
            return true;
    return false;
}

// What ends the pattern after LIKE: a word or sign that binds looser than the
// operators a pattern is made of (||, +, -, ...).
bool endsLikePattern(const Tok& t)
{
    static const char* const words[] = {
        "and",   "or",     "not",       "escape", "is",    "between", "in",     "like",  "glob",
        "then",  "when",   "else",      "end",    "order", "group",   "having", "limit", "offset",
        "union", "except", "intersect", "from",   "where", "as",      "asc",    "desc"};
    if (t.kind == Tok::Punct) {
        static const QStringList signs = {
            QStringLiteral(","),  QStringLiteral(";"), QStringLiteral("="),  QStringLiteral("=="),
            QStringLiteral("<"),  QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">="),
            QStringLiteral("<>"), QStringLiteral("!=")};
        return signs.contains(t.text);
    }
    for (const char* w : words)
        if (word(t, w))
            return true;
    return false;
}

QString quoteIdent(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

QString pgStatementText(const QString& sql, QStringList* names, QString* insertTable,
                        const std::function<bool(const QString&)>& textColumn,
                        const std::function<bool(const QString&)>& keyedTable)
{
    QVector<Tok> t = lex(sql);
    QVector<QString> after(t.size()); // text put after a token
    // Parameters: ?N as $N, a lone ? as the next number, a name by first use.
    int highest = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::Param)
            continue;
        const QString& p = t[i].text;
        if (p.at(0) == QLatin1Char('?')) {
            const int n = p.size() > 1 ? p.mid(1).toInt() : highest + 1;
            highest = std::max(highest, n);
            while (names->size() < n)
                names->append(QString());
            t[i].text = QLatin1Char('$') + QString::number(n);
        } else {
            int n = int(names->indexOf(p)) + 1;
            if (n == 0) {
                names->append(p);
                n = int(names->size());
            }
            highest = std::max(highest, n);
            t[i].text = QLatin1Char('$') + QString::number(n);
        }
    }
    // Names: rowid is the key, quoted names fold as unquoted ones do.
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].kind == Tok::Word && t[i].text.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0)
            t[i].text = QStringLiteral("id");
        if (t[i].kind == Tok::Quoted) {
            const int p = prevSig(t, i);
            if (p < 0 || !word(t[p], "as"))
                t[i].text = t[i].text.toLower();
        }
    }
    // A subquery in FROM needs an alias on the server.
    int aliases = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].text != QLatin1String("("))
            continue;
        const int p = prevSig(t, i);
        if (p < 0 || !(word(t[p], "from") || word(t[p], "join")))
            continue;
        int depth = 0, j = i;
        for (; j < t.size(); ++j) {
            if (t[j].text == QLatin1String("("))
                ++depth;
            else if (t[j].text == QLatin1String(")") && --depth == 0)
                break;
        }
        if (j >= t.size())
            break;
        const int n = nextSig(t, j);
        if (n < 0 || endsFromItem(t[n]))
            after[j] += QStringLiteral(" AS _q%1").arg(++aliases);
    }
    // Computed columns of the outer select list are named as SQLite names them:
    // by their text.
    int sel = -1;
    {
        int depth = 0;
        for (int i = 0; i < t.size(); ++i) {
            if (t[i].text == QLatin1String("("))
                ++depth;
            else if (t[i].text == QLatin1String(")"))
                --depth;
            else if (depth == 0 && word(t[i], "select")) {
                sel = i;
                break;
            }
        }
    }
    if (sel >= 0) {
        int i = nextSig(t, sel);
        if (i >= 0 && (word(t[i], "distinct") || word(t[i], "all")))
            i = nextSig(t, i);
        int depth = 0;
        QVector<int> item;
        auto finish = [&]() {
            if (item.isEmpty())
                return;
            bool plain = false;
            const int m = int(item.size());
            auto at = [&](int k) -> const Tok& { return t[item[k]]; };
            auto isName = [](const Tok& x) { return x.kind == Tok::Word || x.kind == Tok::Quoted; };
            // A column in brackets is still the column to SQLite, named as such:
            // "distinct(typ)" gives "Typ".
            int lo = 0, hi = m - 1;
            while (hi - lo >= 2 && at(lo).text == QLatin1String("(")
                   && at(hi).text == QLatin1String(")")) {
                int open = 0, k = lo;
                for (; k < hi; ++k) {
                    if (at(k).text == QLatin1String("("))
                        ++open;
                    else if (at(k).text == QLatin1String(")") && --open == 0)
                        break;
                }
                if (k < hi)
                    break; // "(a)+(b)": the first bracket closes before the end
                ++lo;
                --hi;
            }
            const int inner = hi - lo + 1;
            if (inner == 1 && (isName(at(lo)) || (lo == 0 && at(lo).text == QLatin1String("*"))))
                plain = true;
            if (inner == 3 && isName(at(lo)) && at(lo + 1).text == QLatin1String(".")
                && (isName(at(lo + 2)) || (lo == 0 && at(lo + 2).text == QLatin1String("*"))))
                plain = true;
            bool named = false;
            for (int k = 0; k < m; ++k)
                if (word(at(k), "as"))
                    named = true;
            if (m >= 2 && isName(at(m - 1)) && (isName(at(m - 2)) || at(m - 2).text == QLatin1String(")"))
                && at(m - 2).text != QLatin1String("."))
                named = true;
            if (!plain && !named) {
                QString text;
                for (int k = item.first(); k <= item.last(); ++k)
                    text += t[k].text;
                // The original text, before the parameters were renumbered.
                after[item.last()] += QStringLiteral(" AS ") + quoteIdent(text.left(63));
            }
            item.clear();
        };
        for (; i >= 0 && i < t.size(); ++i) {
            if (t[i].kind == Tok::Space)
                continue;
            if (t[i].text == QLatin1String("("))
                ++depth;
            else if (t[i].text == QLatin1String(")"))
                --depth;
            if (depth == 0 && (word(t[i], "from") || t[i].text == QLatin1String(";")))
                break;
            if (depth < 0)
                break;
            if (depth == 0 && t[i].text == QLatin1String(",")) {
                finish();
                continue;
            }
            item.push_back(i);
        }
        finish();
    }
    // Without ORDER BY, rows come as SQLite gives them: groups by their keys in
    // byte order, distinct values by first appearance, others by the first table's key.
    if (sel >= 0 && textColumn) {
        int depth = 0, fromAt = -1, groupAt = -1, orderAt = -1;
        bool other = false, aggregate = false;
        for (int i = sel; i < t.size(); ++i) {
            if (t[i].text == QLatin1String("("))
                ++depth;
            else if (t[i].text == QLatin1String(")"))
                --depth;
            if (fromAt < 0 && (word(t[i], "sum") || word(t[i], "count") || word(t[i], "avg")
                               || word(t[i], "min") || word(t[i], "max")))
                aggregate = true;
            if (depth != 0)
                continue;
            if (word(t[i], "from") && fromAt < 0)
                fromAt = i;
            else if (word(t[i], "group"))
                groupAt = i;
            else if (word(t[i], "order"))
                orderAt = i;
            else if (word(t[i], "union") || word(t[i], "limit") || word(t[i], "having") || word(t[i], "except")
                     || word(t[i], "intersect") || word(t[i], "for"))
                other = other || !word(t[i], "having");
        }
        const int firstItem = fromAt >= 0 ? nextSig(t, fromAt) : -1;
        const bool plainFrom = firstItem >= 0 && t[firstItem].kind == Tok::Word;
        QString firstRef = plainFrom ? t[firstItem].text : QString();
        if (plainFrom) {
            int a = nextSig(t, firstItem);
            if (a >= 0 && word(t[a], "as"))
                a = nextSig(t, a);
            if (a >= 0 && t[a].kind == Tok::Word && !endsFromItem(t[a]))
                firstRef = t[a].text;
        }
        const int last = prevSig(t, int(t.size()));
        const int d = nextSig(t, sel);
        const bool distinct = d >= 0 && word(t[d], "distinct");
        if (orderAt < 0 && !other && last >= 0 && t[last].text != QLatin1String(";")) {
            if (groupAt >= 0) {
                // The keys after GROUP BY up to HAVING or the end.
                QStringList keys;
                QString cur;
                bool text = false;
                int depth2 = 0;
                int k = nextSig(t, groupAt);
                k = k >= 0 && word(t[k], "by") ? k + 1 : -1;
                for (; k >= 0 && k < t.size(); ++k) {
                    if (t[k].text == QLatin1String("("))
                        ++depth2;
                    else if (t[k].text == QLatin1String(")"))
                        --depth2;
                    if (depth2 == 0 && word(t[k], "having"))
                        break;
                    if (depth2 == 0 && t[k].text == QLatin1String(",")) {
                        keys << (text ? cur.trimmed() + QStringLiteral(" COLLATE \"C\"") : cur.trimmed())
                                + QStringLiteral(" NULLS FIRST");
                        cur.clear();
                        text = false;
                        continue;
                    }
                    if (t[k].kind == Tok::Word && textColumn(t[k].text))
                        text = true;
                    cur += t[k].text;
                }
                if (!cur.trimmed().isEmpty())
                    keys << (text ? cur.trimmed() + QStringLiteral(" COLLATE \"C\"") : cur.trimmed())
                                + QStringLiteral(" NULLS FIRST");
                if (!keys.isEmpty())
                    after[last] += QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
            } else if (distinct && plainFrom) {
                QString list;
                for (int k = nextSig(t, d); k >= 0 && k < fromAt; ++k)
                    list += t[k].text;
                t[d].text.clear();
                after[last] += QStringLiteral(" GROUP BY %1 ORDER BY min(%2.id)").arg(list.trimmed(), firstRef);
            } else if (!aggregate && !distinct && plainFrom) {
                after[last] += QStringLiteral(" ORDER BY %1.id").arg(firstRef);
            }
        } else if (orderAt >= 0 && !other && groupAt < 0 && !aggregate && !distinct && plainFrom && last >= 0
                   && t[last].text != QLatin1String(";") && keyedTable && keyedTable(t[firstItem].text)) {
            // Ties in the order come in the first table's order, every time it runs.
            after[last] += QStringLiteral(", %1.id").arg(firstRef);
        }
    }
    // LIKE as SQLite reads it: no escape character (the server's default is the
    // backslash, which would make "\\%" in a filter box match a percent sign).
    for (int i = 0; i < t.size(); ++i) {
        if (!word(t[i], "like"))
            continue;
        int depth = 0, end = -1, j = nextSig(t, i);
        for (; j >= 0; j = nextSig(t, j)) {
            const Tok& x = t[j];
            if (x.text == QLatin1String("("))
                ++depth;
            else if (x.text == QLatin1String(")") && depth == 0)
                break;
            else if (x.text == QLatin1String(")"))
                --depth;
            else if (depth == 0 && endsLikePattern(x))
                break;
            end = j;
        }
        if (end >= 0 && !(j >= 0 && word(t[j], "escape")))
            after[end].prepend(QStringLiteral(" ESCAPE ''")); // before an ORDER BY put there
    }
    // A plain INSERT tells the key it made.
    const int first = nextSig(t, -1);
    if (first >= 0 && word(t[first], "insert")) {
        const int into = nextSig(t, first);
        const int table = into >= 0 ? nextSig(t, into) : -1;
        bool returning = false;
        for (const Tok& x : t)
            returning = returning || word(x, "returning");
        if (table >= 0 && word(t[into], "into") && !returning)
            *insertTable = t[table].text.toLower();
    }
    QString out;
    out.reserve(sql.size() + 32);
    for (int i = 0; i < t.size(); ++i)
        out += t[i].text + after[i];
    while (out.endsWith(QLatin1Char(';')) || (!out.isEmpty() && out.back().isSpace()))
        out.chop(1);
    return out;
}

// --- the session ------------------------------------------------------------

PgSession::PgSession(const QString& conninfo, const Schema& schema, bool requireTables)
{
    if (server::passwordIn(conninfo))
        throw Error(server::passwordRefused());
    conninfo_ = conninfo;
    conn_ = server::connectWithPassword(conninfo);
    where_ = server::placeOf(conn_, conninfo);
    user_ = QString::fromUtf8(PQuser(conn_) ? PQuser(conn_) : "");
    if (PQstatus(conn_) != CONNECTION_OK) {
        const QString why = server::explain(QString::fromUtf8(PQerrorMessage(conn_)));
        PQfinish(conn_);
        conn_ = nullptr;
        throw Error(QStringLiteral("Не удалось соединиться с базой данных (%1): %2").arg(where_, why));
    }
    configure();
    PGresult* r = run("SELECT current_setting('server_encoding'), upper('абвгдеёжзийклмнопрстуфхцчшщъыьэюя')");
    const QString encoding = QString::fromUtf8(PQgetvalue(r, 0, 0));
    const QString upper = QString::fromUtf8(PQgetvalue(r, 0, 1));
    PQclear(r);
    if (encoding != QLatin1String("UTF8"))
        throw Error(QStringLiteral("База данных (%1) в кодировке %2: нужна UTF8").arg(where_, encoding));
    if (upper != QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"))
        throw Error(QStringLiteral("База данных (%1) не переводит русские буквы в заглавные (upper): "
                                   "её LC_CTYPE должна знать кириллицу (C.UTF-8, ru_RU.UTF-8)")
                        .arg(where_));
    if (requireTables)
        readTables(schema);
}

PgSession::~PgSession()
{
    reader_.reset();
    if (conn_)
        PQfinish(conn_);
}

QString PgSession::failure(PGresult* r) const
{
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const_cast<PgSession*>(this)->lastState_ = state ? QByteArray(state) : QByteArray();
    if (PQstatus(conn_) != CONNECTION_OK)
        return QStringLiteral("Связь с базой данных (%1) потеряна: %2")
            .arg(where_, server::explain(QString::fromUtf8(PQerrorMessage(conn_))));
    QString msg = QString::fromUtf8(r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
    if (msg.isEmpty())
        msg = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
    if (lastState_ == "42501")
        msg = QStringLiteral("Нет прав (%1): %2").arg(where_, msg);
    else if (lastState_ == "40P01")
        msg = QStringLiteral("Взаимная блокировка с другим пользователем (%1): операция не выполнена, "
                             "повторите её (%2)")
                  .arg(where_, msg);
    else if (lastState_ == "40001")
        msg = QStringLiteral("Операции другого пользователя помешали этой (%1): операция не выполнена, "
                             "повторите её (%2)")
                  .arg(where_, msg);
    else if (lastState_.startsWith("57P") || lastState_.startsWith("08"))
        msg = QStringLiteral("Сервер прервал работу с базой данных (%1): %2").arg(where_, server::explain(msg));
    else
        msg = QStringLiteral("Сервер отказал (%1): %2").arg(where_, msg);
    return msg;
}

void PgSession::configure()
{
    // Set here rather than trusted from the database: strings where a backslash is a
    // plain character, day-first dates, every digit of a float, and the schema that
    // holds the program's tables (public where there are none yet).
    PQsetClientEncoding(conn_, "UTF8");
    PGresult* r = PQexec(conn_,
                         "SET standard_conforming_strings = on; SET DateStyle = 'ISO, DMY'; "
                         "SET extra_float_digits = 1; "
                         "SELECT set_config('search_path', coalesce((SELECT quote_ident(n.nspname) "
                         "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                         "WHERE c.relname = 'mervano_format' AND c.relkind = 'r' "
                         "AND pg_catalog.has_schema_privilege(n.oid, 'USAGE') "
                         "ORDER BY n.nspname = 'public' DESC, n.nspname LIMIT 1), 'public'), false)");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    const QString why = ok ? QString() : failure(r);
    PQclear(r);
    if (!ok)
        throw Error(QStringLiteral("Не удалось настроить соединение с базой данных (%1): %2").arg(where_, why));
}

void PgSession::revive()
{
    if (PQstatus(conn_) == CONNECTION_OK)
        return;
    // Cursors and the transaction they were in went with the connection.
    ++generation_;
    cursors_ = 0;
    if (inScope)
        throw Error(QStringLiteral("Связь с базой данных (%1) потеряна: изменения отменены").arg(where_));
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK)
        throw Error(QStringLiteral("Нет связи с базой данных (%1): %2")
                        .arg(where_, server::explain(QString::fromUtf8(PQerrorMessage(conn_)))));
    configure();
    notice_ = QStringLiteral("Связь с базой данных (%1) была потеряна и восстановлена").arg(where_);
}

PgSession::Outcome PgSession::commit(QString* why)
{
    // Its id is taken before the COMMIT goes, to ask for it should the answer not come.
    const int pid = PQbackendPID(conn_);
    PGresult* id = PQtransactionStatus(conn_) == PQTRANS_INTRANS ? PQexec(conn_, "SELECT txid_current()") : nullptr;
    if (PQresultStatus(id) != PGRES_TUPLES_OK) {
        // Gone before the COMMIT went (a new connection is no place for it).
        *why = id && PQstatus(conn_) == CONNECTION_OK
                   ? failure(id)
                   : QStringLiteral("Связь с базой данных (%1) потеряна: изменения отменены").arg(where_);
        PQclear(id);
        return Outcome::Aborted;
    }
    const QByteArray txid = PQgetvalue(id, 0, 0);
    PQclear(id);
    PGresult* r = PQexec(conn_, "COMMIT");
    const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (done || PQstatus(conn_) == CONNECTION_OK) {
        // Refused by the server itself (a serialization failure at the commit).
        if (!done)
            *why = failure(r);
        PQclear(r);
        return done ? Outcome::Committed : Outcome::Aborted;
    }
    PQclear(r);
    doubtTxid_ = txid;
    doubtPid_ = pid;
    return askOutcome(why, false);
}

PgSession::Outcome PgSession::resolveDoubt(QString* why)
{
    return inDoubt() ? askOutcome(why, true) : Outcome::Committed;
}

PgSession::Outcome PgSession::askOutcome(QString* why, bool later)
{
    ++generation_;
    cursors_ = 0;
    const QString lost = QStringLiteral("Связь с базой данных (%1) прервалась во время записи").arg(where_);
    QElapsedTimer clock;
    clock.start();
    QString reason;
    int pause = 50;
    while (true) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            PQreset(conn_);
            if (PQstatus(conn_) == CONNECTION_OK) {
                try {
                    configure();
                } catch (const Error& e) {
                    reason = e.message();
                }
            }
        }
        if (PQstatus(conn_) == CONNECTION_OK) {
            const QByteArray pid = QByteArray::number(doubtPid_);
            const char* v[] = {doubtTxid_.constData(), pid.constData()};
            // Still running: the server has not yet seen its connection go. It is
            // ended, as the program's own, so that its fate is settled now.
            PGresult* r = PQexecParams(conn_,
                                       "SELECT txid_status($1::bigint), (SELECT pg_terminate_backend(pid) "
                                       "FROM pg_stat_activity WHERE pid = $2::integer AND pid <> pg_backend_pid() "
                                       "AND txid_status($1::bigint) = 'in progress')",
                                       2, nullptr, v, nullptr, nullptr, 0);
            const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
            const QByteArray status = ok ? QByteArray(PQgetvalue(r, 0, 0)) : QByteArray();
            const bool nullStatus = ok && PQgetisnull(r, 0, 0);
            if (!ok)
                reason = failure(r);
            PQclear(r);
            if (status == "committed" || status == "aborted" || nullStatus) {
                doubtTxid_.clear();
                doubtPid_ = 0;
                            if (status == "committed") {
                    *why = lost + (later ? QStringLiteral(". Связь восстановлена: прерванная запись всё же "
                                                          "сохранена сервером, повторно она не записывается.")
                                         : QStringLiteral(". Связь восстановлена, и сервер подтвердил: запись "
                                                          "сохранена."));
                    return Outcome::Committed;
                }
                if (status == "aborted") {
                    *why = lost + (later ? QStringLiteral(". Связь восстановлена: прерванную запись сервер не "
                                                          "сохранил.")
                                         : QStringLiteral(". Связь восстановлена: сервер запись не сохранил, "
                                                          "ничего не изменено; её можно записать ещё раз."));
                    return Outcome::Aborted;
                }
                *why = lost + QStringLiteral(": сервер уже не помнит, сохранена ли запись; проверьте список.");
                return Outcome::Aborted;
            }
        } else {
            reason = server::explain(QString::fromUtf8(PQerrorMessage(conn_)));
        }
        if (clock.elapsed() > 3000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = std::min(pause * 2, 400);
    }
    *why = lost + QStringLiteral(", и восстановить её не удалось (%1). Сохранена ли запись, будет проверено, "
                                 "когда связь вернётся; до тех пор ничего не записывается.")
                      .arg(reason);
    return Outcome::Unknown;
}

namespace {

// A statement that may run again when its connection went before it answered:
// it changes nothing, or changes only the connection that went with it.
bool repeatable(const char* sql)
{
    static const char* const heads[] = {"select", "values", "begin", "show", "set ", "listen", "fetch", "declare"};
    QByteArray head = QByteArray(sql).trimmed().left(8).toLower();
    for (const char* h : heads)
        if (head.startsWith(h))
            return true;
    return false;
}

bool answered(PGresult* r)
{
    const ExecStatusType st = PQresultStatus(r);
    return st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
}

} // namespace

PGresult* PgSession::call(const std::function<PGresult*()>& send, bool again)
{
    // A broken connection outside a transaction is opened again: nothing is lost.
    if (PQstatus(conn_) != CONNECTION_OK)
        revive();
    // Found gone only now (a server restarted since the last command): opened
    // again, and the statement run on the new connection, when nothing of this
    // copy was open on the old one.
    const bool idle = !inScope && PQtransactionStatus(conn_) == PQTRANS_IDLE;
    PGresult* r = send();
    if (again && idle && PQstatus(conn_) != CONNECTION_OK && !answered(r)) {
        PQclear(r);
        revive();
        r = send();
    }
    return r;
}

PGresult* PgSession::run(const QByteArray& sql, int n, const unsigned* types, const char* const* values,
                         const int* lengths)
{
    std::vector<int> formats(n, 0);
    PGresult* r = call([&] {
        return PQexecParams(conn_, sql.constData(), n, reinterpret_cast<const Oid*>(types), values, lengths,
                            formats.data(), 0);
    }, repeatable(sql.constData()));
    if (!answered(r)) {
        const QString why = failure(r);
        PQclear(r);
        throw Error(why);
    }
    lastState_.clear();
    return r;
}

void PgSession::exec(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    PGresult* r = call([&] { return PQexec(conn_, text.constData()); }, repeatable(text.constData()));
    if (!answered(r)) {
        const QString why = failure(r);
        PQclear(r);
        throw Error(why);
    }
    PQclear(r);
}

bool PgSession::inTransaction() const
{
    const PGTransactionStatusType s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_ACTIVE;
}

bool PgSession::connected() const
{
    return PQstatus(conn_) == CONNECTION_OK;
}

bool PgSession::transactionFailed() const
{
    return PQtransactionStatus(conn_) == PQTRANS_INERROR;
}

bool PgSession::hasTable(const QString& name)
{
    const QByteArray n = name.toLower().toUtf8();
    const char* v[] = {n.constData()};
    PGresult* r = run("SELECT to_regclass(quote_ident($1)) IS NOT NULL", 1, nullptr, v, nullptr);
    const bool found = PQntuples(r) == 1 && QByteArray(PQgetvalue(r, 0, 0)) == "t";
    PQclear(r);
    return found;
}

PgSession* PgSession::reader()
{
    if (!reader_) {
        reader_ = std::make_unique<PgSession>(conninfo_, Schema{}, false);
        reader_->fields_ = fields_;
        reader_->spelling_ = spelling_;
    }
    return reader_.get();
}

quint64 PgSession::beginCursor()
{
    if (PQstatus(conn_) != CONNECTION_OK)
        revive();
    if (cursors_ == 0 || !inTransaction()) {
        if (transactionFailed() || inTransaction())
            abandonReading();
        exec(QStringLiteral("BEGIN READ ONLY"));
        cursors_ = 0;
    }
    ++cursors_;
    return generation_;
}

void PgSession::endCursor(const QByteArray& name, quint64 generation)
{
    if (generation != generation_ || cursors_ <= 0)
        return;
    if (PQstatus(conn_) != CONNECTION_OK || transactionFailed()) {
        abandonReading();
        return;
    }
    --cursors_;
    PGresult* r = PQexec(conn_, cursors_ == 0 ? "COMMIT" : ("CLOSE " + name).constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok)
        abandonReading();
}

void PgSession::abandonReading()
{
    ++generation_;
    cursors_ = 0;
    if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
        PQclear(PQexec(conn_, "ROLLBACK"));
}

void PgSession::readTables(const Schema& schema)
{
    for (const TableDef& t : schema.tables)
        for (const FieldDef& f : t.fields)
            spelling_.insert(f.name.toLower(), f.name);
    int version = -1;
    bool denied = false;
    {
        PGresult* r = PQexec(conn_, "SELECT version FROM " "mervano_format");
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
            version = std::atoi(PQgetvalue(r, 0, 0));
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        denied = state && QByteArray(state) == "42501";
        PQclear(r);
    }
    QString all;
    if (denied)
        all = QStringLiteral("Роли «%1» не разрешено работать с таблицами программы (%2)")
                  .arg(QString::fromUtf8(PQuser(conn_)), where_);
    else if (version < 0)
        all = QStringLiteral("В базе данных (%1) нет таблиц программы: создайте их командой "
                             "mervano-init --server")
                  .arg(where_);
    else if (version != schema.formatVersion)
        all = QStringLiteral("Таблицы базы данных (%1) другой версии формата (%2, программе нужна %3)")
                  .arg(where_)
                  .arg(version)
                  .arg(schema.formatVersion);
    for (const TableDef& t : schema.tables) {
        const QString key = t.name.toLower();
        if (!all.isEmpty()) {
            problems_[key] = all;
            continue;
        }
        const QByteArray name = key.toUtf8();
        const char* params[] = {name.constData()};
        PGresult* r = PQexecParams(conn_,
                                   "SELECT column_name, data_type, character_maximum_length, "
                                   "is_identity, has_table_privilege(quote_ident($1), "
                                   "'SELECT,INSERT,UPDATE,DELETE') "
                                   "FROM information_schema.columns WHERE table_schema = current_schema() "
                                   "AND table_name = $1 ORDER BY ordinal_position",
                                   1, nullptr, params, nullptr, nullptr, 0);
        QVector<FieldDef> defs;
        bool allowed = true;
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            for (int i = 0; i < PQntuples(r); ++i) {
                FieldDef f;
                const QString col = QString::fromUtf8(PQgetvalue(r, i, 0));
                f.name = spelling_.value(col, col);
                const QByteArray type = PQgetvalue(r, i, 1);
                if (QByteArray(PQgetvalue(r, i, 3)) == "YES")
                    f.type = FieldType::AutoInc;
                else if (type == "character varying") {
                    f.type = FieldType::String;
                    f.size = std::atoi(PQgetvalue(r, i, 2));
                } else if (type == "double precision" || type == "real" || type == "numeric")
                    f.type = FieldType::Float;
                else if (type == "date")
                    f.type = FieldType::Date;
                else if (type == "text")
                    f.type = FieldType::Memo;
                else if (type == "integer" || type == "bigint" || type == "smallint")
                    f.type = FieldType::Integer;
                else
                    f.type = FieldType::String;
                allowed = allowed && QByteArray(PQgetvalue(r, i, 4)) == "t";
                defs << f;
            }
        }
        PQclear(r);
        if (defs.isEmpty())
            problems_[key] = QStringLiteral("В базе данных (%1) нет таблицы %2").arg(where_, key);
        else if (!allowed)
            problems_[key] = QStringLiteral("Роли «%1» не разрешено читать и писать таблицу %2 (%3)")
                                 .arg(QString::fromUtf8(PQuser(conn_)), key, where_);
        else
            fields_[key] = defs;
    }
}

QString PgSession::serverText(const QString& sqliteText, QStringList* names, QString* insertTable) const
{
    return pgStatementText(sqliteText, names, insertTable, [this](const QString& name) {
        for (auto it = fields_.cbegin(); it != fields_.cend(); ++it)
            for (const FieldDef& f : it.value())
                if (f.name.compare(name, Qt::CaseInsensitive) == 0)
                    return f.type == FieldType::String || f.type == FieldType::Memo;
        return false;
    }, [this](const QString& table) { return fields_.contains(table.toLower()); });
}

Statement PgSession::prepare(const QString& sqliteText, bool streamed)
{
    if (sqliteText.contains(QChar(0)))
        throw Error(QStringLiteral("Запрос содержит символ с кодом 0"));
    QStringList names;
    QString insertTable;
    QString text = serverText(sqliteText, &names, &insertTable);
    if (text.trimmed().isEmpty())
        throw Error(QStringLiteral("Пустой запрос"));
    const QString head = text.trimmed().section(QRegularExpression(QStringLiteral("\\s")), 0, 0).toLower();
    const bool readOnly = head == QLatin1String("select") || head == QLatin1String("with")
                          || head == QLatin1String("values") || head.startsWith(QLatin1Char('('));
    const bool returning = !insertTable.isEmpty() && fields_.contains(insertTable);
    if (returning)
        text += QStringLiteral(" RETURNING id");
    auto st = std::make_unique<PgStatement>(this, text, names, returning, readOnly);
    if (readOnly)
        st->columnCount(); // a statement the server refuses fails here, as SQLite's prepare does
    if (streamed)
        st->stream();
    return Statement(std::move(st));
}

namespace {

// The server takes an expression in an index only in its own parentheses; plain
// fields stay as they are.
QString pgIndexTerms(const QString& fields)
{
    QStringList terms;
    for (const QString& part : fields.split(QLatin1Char(','))) {
        const QString term = part.trimmed().toLower();
        static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]*$"));
        terms << (plain.match(term).hasMatch() ? term : QLatin1Char('(') + term + QLatin1Char(')'));
    }
    return terms.join(QStringLiteral(", "));
}

} // namespace

QString pgKeepIdsFunction()
{
    // An Id given explicitly (a copied table, an import) is never handed out again.
    // It runs with the owner's rights, so that a storekeeper needs no right to move
    // a sequence (nor could move it back); its names are qualified and its search
    // path pinned, so that nothing of the caller's is run in its place.
    return QStringLiteral(
        "CREATE OR REPLACE FUNCTION mervano_keep_ids() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
        "SET search_path = pg_catalog, pg_temp AS $f$\n"
        "DECLARE t text := format('%I.%I', TG_TABLE_SCHEMA, TG_TABLE_NAME); m bigint; s text; last bigint;\n"
        "BEGIN\n"
        "  s := pg_get_serial_sequence(t, 'id');\n"
        "  EXECUTE format('SELECT max(id) FROM %s', t) INTO m;\n"
        "  EXECUTE format('SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM %s', s) INTO last;\n"
        "  IF m IS NOT NULL AND m > last THEN PERFORM setval(s, m); END IF;\n"
        "  RETURN NULL;\n"
        "END $f$");
}

QStringList pgCreateStatements(const Schema& schema)
{
    QStringList out;
    out << QStringLiteral("CREATE COLLATION IF NOT EXISTS %1 (provider = icu, locale = 'und')")
               .arg(QLatin1String("russian"));
    // RoundToFraction of the text helpers: ties to even, out of range unchanged.
    out << QStringLiteral(
        "CREATE OR REPLACE FUNCTION round_fraction(x double precision, n bigint) "
        "RETURNS double precision LANGUAGE plpgsql IMMUTABLE AS $f$\n"
        "DECLARE p double precision; r double precision; d double precision;\n"
        "BEGIN\n"
        "  IF x IS NULL OR n IS NULL THEN RETURN x; END IF;\n"
        "  IF n = 0 OR x IN ('Infinity', '-Infinity', 'NaN') THEN RETURN x; END IF;\n"
        "  p := x * n;\n"
        "  IF p IN ('Infinity', '-Infinity') THEN RETURN x; END IF;\n"
        "  r := floor(p); d := p - r;\n"
        "  IF d > 0.5 OR (d = 0.5 AND mod(r::numeric, 2) <> 0) THEN r := r + 1; END IF;\n"
        "  IF r < -9223372036854775808.0 OR r >= 9223372036854775808.0 THEN RETURN x; END IF;\n"
        "  RETURN r / n;\n"
        "END $f$");
    out << pgKeepIdsFunction();
    for (const TableDef& t : schema.tables) {
        QStringList cols;
        for (const FieldDef& f : t.fields) {
            QString type;
            switch (f.type) {
            case FieldType::AutoInc:
                type = QStringLiteral("integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
                break;
            case FieldType::Integer:
                type = QStringLiteral("integer");
                break;
            case FieldType::Float:
                type = QStringLiteral("double precision");
                break;
            case FieldType::Date:
                type = QStringLiteral("date");
                break;
            case FieldType::Memo:
                type = QStringLiteral("text");
                break;
            case FieldType::String:
                type = f.size > 0 ? QStringLiteral("varchar(%1)").arg(f.size) : QStringLiteral("text");
                break;
            }
            cols << f.name.toLower() + QLatin1Char(' ') + type;
        }
        out << QStringLiteral("CREATE TABLE %1 (%2)").arg(t.name.toLower(), cols.join(QStringLiteral(", ")));
        for (const IndexDef& i : t.indexes)
            out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                       .arg(i.name.toLower(), t.name.toLower(), pgIndexTerms(i.field));
        out << QStringLiteral("CREATE TRIGGER %1_keep_ids AFTER INSERT ON %1 FOR EACH STATEMENT "
                              "EXECUTE FUNCTION mervano_keep_ids()")
                   .arg(t.name.toLower());
    }
    out << pgChangeFeedStatements(schema);
    out << QStringLiteral("CREATE TABLE %1 (name text PRIMARY KEY, content text NOT NULL)")
               .arg(QLatin1String(kPgListsTable));
    out << QStringLiteral("CREATE TABLE %1 (version integer NOT NULL)").arg(QLatin1String(kPgFormatTable));
    out << QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(QLatin1String(kPgFormatTable)).arg(schema.formatVersion);
    return out;
}

QStringList pgKeptSumStatements(const Schema& schema)
{
    QStringList out;
    for (const TableDef& t : schema.tables) {
        for (const KeptSumDef& k : t.keptSums) {
            const QString name = k.name.toLower(), table = t.name.toLower(), v = k.summed.toLower();
            QStringList keys, cols, olds, news;
            for (const QString& key : k.keys) {
                const QString c = key.toLower();
                keys << c;
                QString type = QStringLiteral("integer");
                for (const FieldDef& f : t.fields)
                    if (f.name.compare(key, Qt::CaseInsensitive) == 0 && f.type == FieldType::String)
                        type = f.size > 0 ? QStringLiteral("varchar(%1)").arg(f.size) : QStringLiteral("text");
                cols << c + QLatin1Char(' ') + type;
                olds << QStringLiteral("OLD.") + c;
                news << QStringLiteral("NEW.") + c;
            }
            const QString keyList = keys.join(QStringLiteral(", "));
            out << QStringLiteral("CREATE TABLE %1 (%2, %3 double precision, docs integer, counted integer)")
                       .arg(name, cols.join(QStringLiteral(", ")), v);
            // Grouped, NULLs are one combination, as the key below holds them.
            out << QStringLiteral("INSERT INTO %1 (%2, %3, docs, counted) SELECT %2, coalesce(sum(%3), 0), "
                                  "count(*), count(%3) FROM %4 GROUP BY %2")
                       .arg(name, keyList, v, table);
            out << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3) NULLS NOT DISTINCT")
                       .arg(k.keyIndex.toLower(), name, keyList);
            for (const IndexDef& i : k.indexes)
                out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(i.name.toLower(), name, pgIndexTerms(i.field));
            // One change of a combination: rows, values and the sum move by the
            // deltas under the key's row lock (an upsert, so that two writers of a
            // new combination do not both insert it); the last value gone leaves an
            // exact 0, the last row gone takes the combination's row with it.
            auto apply = [&](const QStringList& row, const QString& sign) {
                const QString val = row.first().section(QLatin1Char('.'), 0, 0) + QLatin1Char('.') + v;
                return QStringLiteral(
                           "    INSERT INTO %1 AS b (%2, %3, docs, counted) VALUES (%4, %5coalesce(%6, 0), %5 1, "
                           "%5(%6 IS NOT NULL)::integer)\n"
                           "      ON CONFLICT (%2) DO UPDATE SET %3 = CASE WHEN b.counted + EXCLUDED.counted = 0 "
                           "THEN 0 ELSE b.%3 + EXCLUDED.%3 END, docs = b.docs + EXCLUDED.docs, "
                           "counted = b.counted + EXCLUDED.counted\n"
                           "      RETURNING b.docs, b.ctid INTO left_docs, at;\n"
                           "    IF left_docs <= 0 THEN DELETE FROM %1 WHERE ctid = at; END IF;\n")
                    .arg(name, keyList, v, row.join(QStringLiteral(", ")), sign, val);
            };
            out << QStringLiteral("CREATE FUNCTION %1_keep() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
                                  "DECLARE left_docs integer; at tid;\n"
                                  "BEGIN\n"
                                  "  IF TG_OP <> 'INSERT' THEN\n%2  END IF;\n"
                                  "  IF TG_OP <> 'DELETE' THEN\n%3  END IF;\n"
                                  "  RETURN NULL;\n"
                                  "END $f$")
                       .arg(name, apply(olds, QStringLiteral("-")), apply(news, QString()));
            out << QStringLiteral("CREATE TRIGGER %1_keep AFTER INSERT OR DELETE OR UPDATE OF %2, %3 ON %4 "
                                  "FOR EACH ROW EXECUTE FUNCTION %1_keep()")
                       .arg(name, keyList, v, table);
        }
    }
    return out;
}

} // namespace db
