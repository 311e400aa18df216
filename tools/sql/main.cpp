// mervano-sql: runs one statement through the program's own table engine and dialect
// and prints the result as the program shows it: a line of field names, then one line
// per row, fields separated by a tab.
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/pg/connect.h"
#include "platform/db/query.h"
#include "platform/process/os.h"
#include "platform/ui/locale.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

const char* const kUsage =
    "использование: mervano-sql [--translate] ПАПКА СТРОКА...\n"
    "               mervano-sql [--translate] --server СОЕДИНЕНИЕ СТРОКА...\n"
    "  выполняет запрос из СТРОК на таблицах ПАПКИ и печатает результат через\n"
    "  табуляцию (табуляция, перевод строки, возврат каретки и обратная черта в\n"
    "  значениях - как \\t, \\n, \\r, \\\\)\n"
    "  --translate   напечатать запрос так, как его выполняет SQLite, вместо результата\n"
    "  --server      таблицы фирмы на сервере PostgreSQL вместо ПАПКИ (строка\n"
    "                соединения libpq или service=ИМЯ; пароль из ~/.pgpass)\n"
    "  --help        показать этот текст и закончить\n"
    "  --version     показать версию и закончить\n";

int refuse(const QString& why)
{
    proc::os::print(stderr, (QStringLiteral("mervano-sql: ") + why + u'\n').toUtf8());
    proc::os::print(stderr, kUsage);
    return 2;
}

int fail(const QString& text)
{
    proc::os::print(stderr, (QStringLiteral("mervano-sql: ") + text + u'\n').toUtf8());
    return 1;
}

// Keeps one value on its line and in its column.
void appendEscaped(QString& out, const QString& value)
{
    // The backslash is special too, so a literal \t in a value prints as \\t and cannot be
    // mistaken for a tab.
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
    proc::os::print(stdout, out.toUtf8());
    out.clear();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Options come before the directory; from there on everything is the statement.
    bool translateOnly = false;
    QString server;
    while (!args.isEmpty() && args.first().startsWith(u'-')) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            proc::os::print(stdout, kUsage);
            return 0;
        }
        if (a == QLatin1String("--version")) {
            std::printf("mervano-sql %s\n", MERVANO_VERSION);
            return 0;
        }
        if (a == QLatin1String("--translate") && !translateOnly) {
            translateOnly = true;
        } else if (a == QLatin1String("--server") && server.isEmpty()) {
            server = args.isEmpty() ? QString() : args.takeFirst().trimmed();
            if (server.isEmpty())
                return refuse(QStringLiteral("после --server нужна строка соединения с базой данных"));
        } else if (a == QLatin1String("--translate") || a == QLatin1String("--server")) {
            return refuse(QStringLiteral("ключ «%1» указан дважды").arg(a));
        } else {
            return refuse(QStringLiteral("неизвестный ключ «%1»").arg(a));
        }
    }
    if (server.isEmpty() && args.isEmpty())
        return refuse(QStringLiteral("не указана папка"));
    if (args.size() < (server.isEmpty() ? 2 : 1))
        return refuse(QStringLiteral("не указан запрос"));
    const QString dir = server.isEmpty() ? args.takeFirst() : QDir::currentPath();
    if (!QFileInfo(dir).isDir())
        return fail(QStringLiteral("нет такой папки: %1").arg(dir));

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
        return fail(QStringLiteral("запрос не выполнен: ") + e.message());
    }
    if (std::fflush(stdout) != 0)
        return fail(QStringLiteral("не удалось вывести результат"));
    return 0;
}
