#include "store/stock_rule.h"

namespace store {

DocKind RashodKind(const QString& otchet)
{
    if (otchet.isEmpty() || otchet == QStringLiteral("РАСХОД"))
        return DocKind::Issue;
    if (otchet == QStringLiteral("ОТЧЕТ"))
        return DocKind::Report;
    return DocKind::OtherRow;
}

std::optional<double> StockEffect(DocKind kind, DocAction action, std::optional<double> oldQty,
                                  std::optional<double> newQty)
{
    const double before = oldQty.value_or(0);
    const double after = newQty.value_or(0);
    switch (kind) {
    case DocKind::Report:
        return std::nullopt; // reports write off an office's balance, not the store's
    case DocKind::Receipt:
        switch (action) {
        case DocAction::Add:
            return after;
        case DocAction::Edit:
            if (after == before)
                return std::nullopt;
            return after - before;
        case DocAction::Delete:
            return -before;
        }
        break;
    case DocKind::Issue:
    case DocKind::OtherRow:
        switch (action) {
        case DocAction::Add:
            return -after;
        case DocAction::Edit:
            // A row that is neither issue nor report keeps its balance on an edit but
            // gives its quantity back when deleted, as the effects table has it.
            if (kind == DocKind::OtherRow || oldQty == newQty)
                return std::nullopt;
            return before - after;
        case DocAction::Delete:
            return before;
        }
        break;
    }
    return std::nullopt;
}

} // namespace store
