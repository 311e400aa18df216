#pragma once
// The stock rule: by how much a document's storing or deleting moves its item's
// balance. Pure functions; store/documents.h applies them to the cursors.
#include <QString>

#include <optional>

namespace store {

enum class DocKind {
    Receipt,  // prihod
    Issue,    // rashod, otchet "РАСХОД" or empty
    Report,   // rashod, otchet "ОТЧЕТ"
    OtherRow, // rashod, any other otchet text
};

enum class DocAction { Add, Edit, Delete };

// The kind of a rashod row by its otchet text, compared exactly.
DocKind RashodKind(const QString& otchet);

// The quantity to pass to AddToStock, or none when the balance does not move.
// `oldQty` is the document's kolvo before the action (edit, delete), `newQty` after
// it (add, edit); empty is an empty field. An empty quantity moves the balance as 0,
// so a new document of quantity 0 still moves it (an empty balance becomes 0).
// An edit that leaves the quantity as it was moves nothing: for a receipt an empty
// quantity equals 0 there, for an issue only another empty one.
std::optional<double> StockEffect(DocKind kind, DocAction action, std::optional<double> oldQty,
                                  std::optional<double> newQty);

} // namespace store
