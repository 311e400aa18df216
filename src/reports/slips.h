#pragma once
// The printed slips: "накладная на выдачу" and "акт списания" from the issue and
// report list, "приходная накладная" from the receipt list.
#include "reports/print_out.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>

class QWidget;

namespace reports {

enum class SlipKind { Issue, WriteOff, Receipt };

// One document of a slip as the tables hold it.
struct SlipRow {
    qint64 id = 0;
    qint64 item = 0;   // Nomen_id
    QString artikul;
    QString name;      // of a deleted item: a note with its code
    QString quantity;  // as the lists show it; a report's written-off quantity positive
    double amount = 0; // the same as a number; 0 when empty
    QDate day;
    QString party;     // office, or supplier of a receipt
    QString order;     // ZakazN; empty for receipts
    QString otchet;    // empty for receipts
};

struct Slip {
    SlipKind kind = SlipKind::Issue;
    QString firm;
    QString number;
    QDate date;
    QString party;
    QString order;            // the one order number of every line, else empty
    bool orderColumn = false; // lines of different orders: each line shows its own
    QVector<SlipRow> rows;
    int items = 0;            // distinct items among the lines
    double total = 0;         // their quantities summed, to four places
};

// "накладная на выдачу", "акт списания", "приходная накладная".
QString slipTitle(SlipKind kind);

// The documents with these ids (any order, any kind), read with their items;
// in Id order. Throws db::Error.
QVector<SlipRow> readSlipRows(SlipKind kind, const QVector<qint64>& ids);
// Every document of one office (supplier) and day, whatever the list shows.
QVector<SlipRow> readSlipRowsOfDay(SlipKind kind, const QString& party, const QDate& day);

// Makes the slip from the rows of its kind, or returns the reason in Russian why
// none can be made (no row of the kind, several offices). `skipped` gets the
// number of rows of another kind left out.
QString makeSlip(SlipKind kind, const QVector<SlipRow>& rows, Slip* slip, int* skipped = nullptr);

// The number: the first document's Id, and after a slash the number of documents
// when there are several; the same documents always give the same number.
QString slipNumber(const QVector<SlipRow>& rows);

QString slipHtml(const Slip& slip);

// The firm's name on every slip: a user setting. Asked through the input box the
// first time a slip is printed, and by "название фирмы...".
QString firmName();
bool firmNameIsSet();
void setFirmName(const QString& name);
// Asks for the name (the current one offered); stores what was typed, if anything.
void askFirmName();

enum class SlipScope { Marked, Day };

// The commands of the menus: makes the slip of the marked rows, or of the current
// row's office (supplier) and day, and sends it to the target. Messages tell why
// nothing went out; returns whether it did.
bool printIssueSlip(SlipKind kind, SlipScope scope, PrintTarget target);
bool printReceiptSlip(SlipScope scope, PrintTarget target);

// The slips' entries in the "отчёты" menus of the issue and receipt lists; once,
// after the windows have been created.
void installSlipMenus();

} // namespace reports
