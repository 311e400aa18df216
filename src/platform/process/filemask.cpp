#include "platform/process/filemask.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace proc {

namespace {

bool sameLetter(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// Iterative wildcard match with one back-track point: linear in practice and
// without recursion on hostile patterns.
bool wildMatch(QStringView name, QStringView pat)
{
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pat.size() && (pat[p] == QLatin1Char('?') || sameLetter(pat[p], name[n]))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == QLatin1Char('*'))
        ++p;
    return p == pat.size();
}

bool matchesPattern(const QString& name, QStringView pat)
{
    if (wildMatch(name, pat))
        return true;
    if (pat.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.')))
        return wildMatch(name, pat.chopped(2));
    return false;
}

} // namespace

bool matchesMask(const QString& fileName, const QString& mask)
{
    for (QStringView pat : QStringView(mask).split(QLatin1Char(';'))) {
        if (!pat.isEmpty() && matchesPattern(fileName, pat))
            return true;
    }
    return false;
}

QStringList listFiles(const QString& dir, const QString& mask)
{
    QStringList names;
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& fi : entries) {
        if (matchesMask(fi.fileName(), mask))
            names << fi.fileName();
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

} // namespace proc
