// mervano-sql: runs one statement through the program's own table engine and dialect
// and prints the result as the program shows it: a line of field names, then one line
// per row, fields separated by a tab.
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/pg_connect.h"
#include "platform/db/query.h"
#include "platform/ui/locale.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

const char* const kUsage =
    "usage: mervano-sql [--translate] DIR LINE...\n"
    "       mervano-sql [--translate] --server CONNINFO LINE...\n"
    "  runs the statement made of the LINEs on the tables in DIR and prints the result\n"
    "  tab-separated (tab, line break and backslash in values written as \\t, \\n, \\r, \\\\)\n"
    "  --translate   prints the statement as SQLite runs it instead\n"
    "  --server      the firm's tables on a PostgreSQL server instead of DIR (a libpq\n"
    "                connection string or service=NAME; the password from ~/.pgpass)\n";

int fail(const QString& text)
{
    std::fputs(qPrintable(QStringLiteral("mervano-sql: ") + text + u'\n'), stderr);
    return 1;
}

// Keeps one value on its line and in its column.
void appendEscaped(QString& out, const QString& value)
{
    const auto special = [](QChar c) {
        return c == u'\t' || c == u'\n' || c == u'\r' || c == u'\\';
    };
    if (std::none_of(value.begin(), value.end(), special)) {
        out += value;
        return;
    }
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            out += c;
        }
    }
}

void flush(QString& out)
{
    const QByteArray bytes = out.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    out.clear();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool translateOnly = false;
    if (!args.isEmpty() && args.first() == QLatin1String("--translate")) {
        translateOnly = true;
        args.removeFirst();
    }
    QString server;
    if (args.size() >= 2 && args.first() == QLatin1String("--server")) {
        args.removeFirst();
        server = args.takeFirst();
        if (server.isEmpty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (args.size() < (server.isEmpty() ? 2 : 1) || (server.isEmpty() && args.first().startsWith(u'-'))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString dir = server.isEmpty() ? args.takeFirst() : QDir::currentPath();
    if (!QFileInfo(dir).isDir())
        return fail(QStringLiteral("no such directory: %1").arg(dir));

    // Numbers and dates in the program's text form.
    ui::applyLocaleRule();

    // A password the server asks for is asked on the terminal, as the program asks it.
    if (!server.isEmpty())
        if (const QString why = db::server::passwordFromTerminal(server); !why.isEmpty())
            return fail(why);
    try {
        db::Database& database = db::Database::instance();
        store::declareTables();
        database.setDirectory(QDir(dir).absolutePath());
        database.setServer(server);
        db::Query q;
        q.setSql(args);
        if (translateOnly) {
            const QByteArray sql = db::translateSql(q.sqlText(), database).toUtf8();
            std::fwrite(sql.constData(), 1, size_t(sql.size()), stdout);
            std::fputc('\n', stdout);
            return 0;
        }
        q.open();

        QString out;
        for (int c = 0; c < q.fieldCount(); ++c) {
            if (c)
                out += u'\t';
            appendEscaped(out, q.fieldName(c));
        }
        out += u'\n';
        for (q.first(); !q.eof(); q.next()) {
            for (int c = 0; c < q.fieldCount(); ++c) {
                if (c)
                    out += u'\t';
                appendEscaped(out, q.asString(c));
            }
            out += u'\n';
            if (out.size() > 1 << 16)
                flush(out);
        }
        flush(out);
        q.close();
    } catch (const db::Error& e) {
        return fail(e.message());
    }
    if (std::fflush(stdout) != 0)
        return fail(QStringLiteral("cannot write the result"));
    return 0;
}
