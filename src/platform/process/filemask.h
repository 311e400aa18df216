#pragma once
#include <QString>
#include <QStringList>

namespace proc {

// True when the bare file name matches one of the patterns of `mask`, a list
// separated by ";" (empty patterns are skipped, every other one is used exactly
// as written, blanks included). "*" stands for any run of characters and "?" for
// one; letter case does not matter; a pattern ending in ".*" also matches a name
// without an extension, so "*.*" matches every name.
bool matchesMask(const QString& fileName, const QString& mask);

// The bare names of the files (not folders) in `dir` that match `mask`, sorted by
// name without regard to letter case.
QStringList listFiles(const QString& dir, const QString& mask);

} // namespace proc
