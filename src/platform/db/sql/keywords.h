#pragma once
#include <QString>

namespace db::sql {

// The words that end or join the parts of a statement; none of them names a column
// or an alias.
bool isKeyword(const QString& word);

} // namespace db::sql
