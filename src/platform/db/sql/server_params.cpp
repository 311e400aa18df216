#include "platform/db/sql/passes.h"

namespace db::sql {

void serverParameters(Rewrite& r, QStringList* names)
{
    int highest = 0;
    for (Token& x : r.t) {
        if (x.kind != Kind::Param)
            continue;
        const QString& p = x.text;
        int n;
        if (p.at(0) == QLatin1Char('?')) {
            n = p.size() > 1 ? p.mid(1).toInt() : highest + 1;
            while (names->size() < n)
                names->append(QString());
        } else {
            n = int(names->indexOf(p)) + 1;
            if (n == 0) {
                names->append(p);
                n = int(names->size());
            }
        }
        highest = std::max(highest, n);
        x.text = QLatin1Char('$') + QString::number(n);
    }
}

} // namespace db::sql
