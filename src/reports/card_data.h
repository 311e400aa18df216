#pragma once
// The figures of the item card: one item's documents in date order with the main
// store's balance after each, a period with its opening balance, and what each office
// was issued, wrote off and holds. Reading is plain SQL through the program's engine;
// the arithmetic is here, so that the window, the export and the print agree.
#include <QDate>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace reports {

enum class MoveKind {
    Receipt,  // prihod
    Issue,    // rashod, otchet "РАСХОД": out of the store, onto the office
    Report,   // rashod, otchet "ОТЧЕТ": off the office (stored negated)
    Unmarked, // rashod, otchet empty: onto the office, the store does not move
    Other,    // rashod, any other otchet text: as Unmarked
};

// How an office is shown: documents with no office, whether stored NULL or empty,
// are one office "(без отдела)" in every report.
QString officeName(const QString& office);

// What the card's "документ" column shows.
QString kindText(MoveKind kind, const QString& otchet);

struct CardDoc {
    MoveKind kind = MoveKind::Receipt;
    qint64 id = 0;
    QDate day;        // invalid when the document has none
    double kolvo = 0; // as stored
    QString party;    // supplier of a receipt, office of the others
    QString zakaz;    // order number
    QString otchet;   // as stored
};

// The item's documents in the card's order: date (undated first), then Id, a
// receipt before a rashod row of the same Id. Throws db::Error.
std::vector<CardDoc> readDocuments(qint64 itemId);

struct CardItem {
    bool found = false;
    QString artikul;
    QString name;
    std::optional<double> ostatok; // empty field: none
};

// The item's row; found is false when the table has no such item. Throws db::Error.
CardItem readItem(qint64 itemId);

struct CardPeriod {
    bool on = false; // off: the whole history
    QDate from, to;  // both included
};

struct CardRow {
    bool opening = false; // the "остаток на начало" row; doc is empty then
    CardDoc doc;
    std::optional<double> in, out; // quantity into the store / out (a report: written off)
    double balance = 0;            // the main store's balance after the row
};

struct OfficeLine {
    QString office;
    double opening = 0;    // on balance before the period
    double issued = 0;     // rows other than reports, in the period
    double writtenOff = 0; // reports, in the period, as a positive quantity
    double balance = 0;    // on balance at the period's end
};

struct ItemCard {
    qint64 id = 0;
    CardItem item;
    double documentsBalance = 0; // the stock rule over all documents
    bool differs = false;        // stored balance and documents' disagree at four places
    CardPeriod period;
    double opening = 0; // store balance before the period (0 without one)
    double closing = 0; // after its last row
    std::vector<CardRow> rows;
    std::vector<OfficeLine> offices; // by name; offices with a row up to the period's end
    int documents = 0;               // rows of documents in the period
};

// The card's figures from the item and its documents (in readDocuments' order).
// Every balance and sum, the stored balance too, is rounded to four places.
ItemCard buildCard(qint64 id, const CardItem& item, const std::vector<CardDoc>& docs,
                   const CardPeriod& period);

// A balance curve: the store's or one office's, as (day, balance at its end).
struct Curve {
    QString name;
    std::vector<std::pair<QDate, double>> points;
};
// The store's curve, then one per office, over the documents up to the period's end
// (from its start when one is set, the opening balance first).
std::vector<Curve> buildCurves(const std::vector<CardDoc>& docs, const CardPeriod& period);

} // namespace reports
