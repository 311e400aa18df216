#include "platform/db/sql/passes.h"

namespace db::sql {

void qualifySharedColumns(Rewrite& r, const ColumnRefs& refs)
{
    for (int i = 0; i < refs.shared.size(); ++i)
        if (refs.shared[i])
            r.t[i].text.prepend(refs.from[refs.firstOwner[i]].ref + QLatin1Char('.'));
}

} // namespace db::sql
