#include "store/documents.h"

#include "store/stock.h"

namespace store {

namespace {

qint64 itemOf(const db::Table& doc)
{
    return doc.asInteger(QStringLiteral("Nomen_id"));
}

} // namespace

std::optional<double> QuantityOf(const db::Table& doc)
{
    const QVariant v = doc.value(QStringLiteral("Kolvo"));
    if (v.isNull())
        return std::nullopt;
    return v.toDouble();
}

bool PostDocument(db::Table& doc, DocKind kind, DocAction action, std::optional<double> oldQty)
{
    const std::optional<double> move = StockEffect(kind, action, oldQty, QuantityOf(doc));
    if (!move) {
        // Whatever stores a document of an item takes the item's lock, as a delete
        // of the item does.
        if (doc.isModified() && !doc.isNull(QStringLiteral("Nomen_id")))
            PostUnderItemLock(doc, itemOf(doc));
        else
            doc.post();
        return true;
    }
    return PostWithStock(doc, itemOf(doc), *move);
}

bool DeleteDocument(db::Table& doc, DocKind kind)
{
    const std::optional<double> move =
        StockEffect(kind, DocAction::Delete, QuantityOf(doc), std::nullopt);
    if (!move) {
        doc.deleteRecord();
        return true;
    }
    return DeleteWithStock(doc, itemOf(doc), *move);
}

} // namespace store
