#pragma once
#include "platform/db/sql/lexer.h"

namespace db::sql {

// Whether a token after a FROM item ends it (so that it is no alias).
bool endsFromItem(const Token& t);

// The SELECT at depth 0, or -1.
int outerSelect(const Tokens& t);

} // namespace db::sql
