/*
 * Turns an argument list into a Request. One loop sets flags from the switches, which may stand
 * anywhere after the command, and collects the other words in order. Those words are then split by
 * position: archive first, an optional destination last, masks between. The caller's Request is
 * written after the last check, so a refusal leaves it untouched.
 */
#include "request.h"

namespace archiver {

QString parseArguments(const QStringList& args, Request* out)
{
    Request r;
    if (args.isEmpty())
        return QStringLiteral("не задана команда");
    const QString cmd = args.first().toLower();
    if (cmd == QLatin1String("a"))
        r.command = Request::Command::Add;
    else if (cmd == QLatin1String("x"))
        r.command = Request::Command::Extract;
    else
        return QStringLiteral("неизвестная команда \"%1\"").arg(args.first());

    QStringList plain;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // A lone "-" counts as a plain word, while a longer word starting with a dash must be a
        // known switch.
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            const QString sw = a.toLower();
            if (sw == QLatin1String("-hp"))
                r.encrypted = true;
            else if (sw.startsWith(QLatin1String("-hp")))
                return QStringLiteral("пароль передаётся только через стандартный ввод: "
                                      "укажите -hp без пароля");
            else if (sw == QLatin1String("-o+") || sw == QLatin1String("-y"))
                r.overwrite = true;
            else if (sw == QLatin1String("-pgdump"))
                r.keepDump = true;
            else
                return QStringLiteral("неизвестный ключ \"%1\"").arg(a);
        } else {
            plain << a;
        }
    }
    if (plain.isEmpty() || plain.first().isEmpty())
        return QStringLiteral("не задан архив");
    r.archive = plain.takeFirst();
    // A trailing slash tells a destination from a mask: "x a.7z *.db out/" gives the mask "*.db"
    // and the destination "out".
    if (r.command == Request::Command::Extract && !plain.isEmpty()
        && (plain.last().endsWith(QLatin1Char('/')) || plain.last().endsWith(QLatin1Char('\\')))) {
        r.destination = plain.takeLast();
        // Chopping "/" leaves an empty string, which would mean the current directory, so the root
        // is put back.
        r.destination.chop(1);
        if (r.destination.isEmpty())
            r.destination = QStringLiteral("/");
    }
    r.masks = plain;
    if (r.masks.isEmpty()) {
        if (r.command == Request::Command::Add)
            return QStringLiteral("не заданы файлы для архивации");
        r.masks << QStringLiteral("*");
    }
    *out = r;
    return {};
}

QString usage()
{
    return QStringLiteral("mervano-archiver a <архив> <маски...> [-hp]\n"
                          "mervano-archiver x <архив> [<маски...>] [<директория>/] [-o+] [-hp] [-pgdump]\n"
                          "-hp: архив зашифрован, пароль - первая строка стандартного ввода\n"
                          "-pgdump: выгрузка базы с сервера распаковывается как есть, а не в таблицы");
}

} // namespace archiver
