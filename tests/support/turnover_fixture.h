#pragma once
// Documents for the turnover statement around March 2024: receipts, issues and
// reports on the period's first and last day and before and after it, a row whose
// otchet was left empty, an item with no documents, one with documents before the
// period only, a deleted item's documents, a stored Ostatok that the documents do not
// give, an item with a long name, and issues with no office, stored NULL and empty.
// The rows are kept here as plain values, so that a test computes the figures on its
// own and compares them with the window's.
#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace support {

struct FxItem {
    int id;
    QString pg, artikul, name, typ;
    std::optional<double> ostatok;
};

struct FxReceipt {
    int item;
    QDate day;
    double kolvo;
};

struct FxRashod {
    int item;
    QDate day;
    double kolvo; // stored: reports negated
    QString office;                // null: stored NULL
    std::optional<QString> otchet; // none: left empty (NULL)
};

struct TurnoverFixture {
    QDate from{2024, 3, 1}, to{2024, 3, 31};
    QVector<FxItem> items;
    QVector<FxReceipt> receipts;
    QVector<FxRashod> rashod;
    int deletedItem = 99;

    // The statements that put the rows into the tables (for DataDir).
    QHash<QString, QStringList> fill() const;
};

TurnoverFixture turnoverFixture();

} // namespace support
