#pragma once
// Documents for the slip tests, kept here as plain rows so that a test can work out
// what a slip must hold without the program: days of a month (its first and last),
// issues and reports of two offices, issues with no office, an issue with no document
// kind, a deleted item's documents, an item with no documents, a stored balance that
// the documents do not give; a day whose issues carry different order numbers, and
// one whose issues share one order and repeat an item.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

namespace slipsfix {

struct Item {
    qint64 id;
    const char* artikul;
    const char* name;
    double ostatok;
};

struct Doc {
    qint64 id;
    qint64 item;     // no Item of this id: a deleted item
    const char* day; // ISO
    double kolvo;    // as stored: a report negated
    const char* party;  // nullptr: stored NULL
    const char* otchet; // nullptr: stored NULL; receipts: unused
    const char* order;
};

extern const QVector<Item> kItems;
extern const QVector<Doc> kIssues; // rashod
extern const QVector<Doc> kReceipts; // prihod

// Table name -> statements that fill it, for support::DataDir.
QHash<QString, QStringList> fill();

// The item of a document; nullptr for a deleted one.
const Item* itemOf(const Doc& d);

} // namespace slipsfix
