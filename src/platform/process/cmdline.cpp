/*
 * Splits a command line in one pass from left to right, the program name first under its own
 * simpler rule. The remaining arguments are built character by character, with the quote state and
 * the last run of backslashes deciding what a quote means.
 */
#include "platform/process/cmdline.h"

namespace proc {

namespace {
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}
} // namespace

QStringList splitCommandLine(const QString& line)
{
    QStringList args;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && isBlank(line[i]))
        ++i;
    if (i >= n)
        return args;

    // The program name: no escapes at all.
    QString first;
    if (line[i] == QLatin1Char('"')) {
        ++i;
        while (i < n && line[i] != QLatin1Char('"'))
            first += line[i++];
        if (i < n)
            ++i; // the closing quote; what follows it starts the next argument
    } else {
        while (i < n && !isBlank(line[i]))
            first += line[i++];
    }
    args << first;
    while (i < n && isBlank(line[i]))
        ++i;

    QString cur;
    // Kept apart from `cur` so that a bare "" still yields an empty argument.
    bool inArg = false;
    int quotes = 0;      // 1 while inside quotes
    int backslashes = 0; // the run of backslashes just before the current character
    while (i < n) {
        const QChar c = line[i];
        if (isBlank(c) && quotes == 0) {
            if (inArg)
                args << cur;
            cur.clear();
            inArg = false;
            backslashes = 0;
            while (i < n && isBlank(line[i]))
                ++i;
        } else if (c == QLatin1Char('\\')) {
            cur += c;
            ++backslashes;
            inArg = true;
            ++i;
        } else if (c == QLatin1Char('"')) {
            inArg = true;
            // The backslashes are already in `cur`, so the surplus is cut off: two before a quote
            // leave one, three leave one plus a literal quote.
            if (backslashes % 2 == 0) {
                cur.chop(backslashes / 2);
                ++quotes;
            } else {
                cur.chop(backslashes / 2 + 1);
                cur += c;
            }
            ++i;
            backslashes = 0;
            while (i < n && line[i] == QLatin1Char('"')) {
                // Inside quotes the count is 1, so a doubled quote reaches 3: one literal quote,
                // and quoting ends.
                if (++quotes == 3) {
                    cur += QLatin1Char('"');
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2)
                quotes = 0;
        } else {
            cur += c;
            backslashes = 0;
            inArg = true;
            ++i;
        }
    }
    // An unclosed quote still delivers its text as the last argument.
    if (inArg)
        args << cur;
    return args;
}

} // namespace proc
