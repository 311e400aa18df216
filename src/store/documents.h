#pragma once
// Storing and deleting a receipt or a rashod row through its cursor together with
// the move of its item's balance that the stock rule asks for.
#include "platform/db/table.h"
#include "store/stock_rule.h"

#include <optional>

namespace store {

// The document's quantity (Kolvo) as the cursor holds it; none when empty.
std::optional<double> QuantityOf(const db::Table& doc);

// Posts the cursor's pending record. When the rule moves the balance (the new
// quantity is the record's Kolvo), record and balance are stored in one
// transaction (PostWithStock). Answer: false when the balance should have moved but
// no item has the record's Nomen_id; the document is stored all the same.
// Throws db::Error when nothing was stored.
bool PostDocument(db::Table& doc, DocKind kind, DocAction action,
                  std::optional<double> oldQty = std::nullopt);
// The same for deleting the cursor's current record.
bool DeleteDocument(db::Table& doc, DocKind kind);

} // namespace store
