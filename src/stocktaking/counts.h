#pragma once
// Stocktaking: a count of the main store or of one office. It keeps, when it
// starts, each item's balance then ("по учёту") and the last receipt and rashod
// Ids, so that what is posted later is told apart; what was found ("фактически")
// is written line by line as it is entered, so that a count can be left and taken
// up again by anyone. Posting turns each difference into a document of the
// existing kinds. Every failure is a db::Error whose message the user is shown.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

namespace stocktaking {

inline const QString kRunning = QStringLiteral("идёт");
inline const QString kPosted = QStringLiteral("проведена");
inline const QString kCancelled = QStringLiteral("отменена");
// The supplier of the receipts a count of the main store posts.
inline const QString kSupplier = QStringLiteral("инвентар.");

// Which items a count takes.
struct Scope {
    QString office;    // empty: the main store
    QString itemWhere; // a WHERE clause over nomen (" where 1=1 and ..."); empty: all
    QString described; // the scope in words, kept with the count
};

struct Count {
    qint64 id = 0;
    QString office; // empty: the main store
    QDateTime started;
    QString state;
    qint64 prihodId = 0; // the last receipt and rashod row when it started
    qint64 rashodId = 0;
    QString posted; // when, as text
    QString described;
    // "главный склад" or "офис X".
    QString place() const;
    QString title() const; // "инвентаризация № 3 от 03.01.2027"
    QString titleToAct() const; // "инвентаризацию № 3 от 03.01.2027", after a verb
};

struct Line {
    qint64 id = 0;
    qint64 item = 0;
    QString artikul; // empty when the item is gone
    QString name;
    bool itemGone = false;
    double uchet = 0;
    std::optional<double> fakt;
    // фактически − по учёту; none until counted.
    std::optional<double> difference() const;
};

// A receipt or rashod row of a counted item stored after the count started.
struct Moved {
    QString kind; // "приход", "РАСХОД", "ОТЧЕТ"
    qint64 id = 0;
    QDate day;
    qint64 item = 0;
    QString artikul;
    QString office;
    double kolvo = 0;
};

// Starts a count: its lines and balances taken in one transaction. Refused when
// the scope holds no item. Returns the count's Id.
qint64 startCount(const Scope& scope);
// Throws when there is no such count.
Count count(qint64 id);
// Every count, newest first.
QVector<Count> counts();
// In article order.
QVector<Line> lines(qint64 countId);
// Writes what was found on one line (none: not counted); refused once the count
// is no longer running.
void setFakt(qint64 countId, qint64 lineId, std::optional<double> fakt);
// The same for many lines by item (a filled sheet), in one transaction.
void setFakts(qint64 countId, const QVector<std::pair<qint64, std::optional<double>>>& byItem);
QVector<Moved> movedSince(const Count& c);

// The note of a posted document: the count, its date, both balances.
QString documentNote(const Count& c, const Line& l);

struct Posting {
    int documents = 0;
    int uncounted = 0; // lines without "фактически": nothing posted for them
};
// Posts every counted difference in one transaction with its stock move and
// marks the count posted; refused (nothing written) when it is not running,
// when another copy posted or cancelled it meanwhile, or when a counted item is
// gone.
Posting postCount(qint64 countId);
void cancelCount(qint64 countId);

// Numbers as the sheets and the grid show them ("2,5").
QString number(double v);

} // namespace stocktaking
