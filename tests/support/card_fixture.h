#pragma once
// Documents of the item card's tests, for the period August 2003, and a witness that
// computes the card's figures in SQL apart from the program (a window function for the
// running balance, grouped sums for the offices): raw SQLite on the table files, or on a
// server the server's own SQL, not the program's dialect.
//
// Item 1 has documents before, on the first and last day of, inside and after the
// period, reports, a row whose otchet is empty, and a stored Ostatok (7) that the
// documents (14.5) contradict; a receipt and an issue share Id 2 and a day. Item 2
// has no documents and an empty Ostatok; item 3's Ostatok agrees with its documents;
// item 99 is deleted, its documents remain. Item 4's quantities (0.1 + 0.2 in, 0.3
// out, to an office stored as NULL and as empty text) sum to floating-point dust.
#include <QDate>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace support::card {

constexpr qint64 kMain = 1, kNoDocs = 2, kAgrees = 3, kDust = 4, kDeleted = 99;
inline QDate periodFrom() { return {2003, 8, 1}; }
inline QDate periodTo() { return {2003, 8, 31}; }

// Statements per table, for support::DataDir.
QHash<QString, QStringList> fill();

struct WitnessRow {
    QString day; // ISO
    qint64 id = 0;
    bool receipt = false;
    double kolvo = 0; // as stored
    QString otchet;
    QString party;
    double balance = 0; // the store's, after the row
};

struct WitnessOffice {
    double opening = 0, issued = 0, writtenOff = 0, balance = 0;
};

struct Witness {
    QString error; // the engine's message when a statement failed
    double opening = 0;
    double documents = 0; // receipts minus РАСХОД over all documents
    std::vector<WitnessRow> rows;
    QMap<QString, WitnessOffice> offices; // by office name as stored
};

struct Period {
    QDate from, to;
};

// The card of `item` over the files of `dir` (or the fixture's server database);
// without a period, every document.
Witness witness(const QString& dir, qint64 item, std::optional<Period> period);

} // namespace support::card
