#pragma once
#include <QString>
#include <QStringList>

namespace proc {

// Splits a command line into arguments by the quoting rules of the platform the
// command lines were written for (CommandLineToArgvW): the first word ends at the
// next blank, or at the closing quote when it starts with one; in the others,
// 2n backslashes before a quote give n backslashes and the quote toggles quoting,
// 2n+1 give n backslashes and a literal quote, and a doubled quote inside quotes
// gives a literal quote and ends the quoting. Other backslashes are literal.
QStringList splitCommandLine(const QString& line);

// The separator of this platform's paths, used where the command lines write a
// backslash before a file name.
inline QChar pathSeparator()
{
    return QLatin1Char('/');
}

} // namespace proc
