#pragma once
// Bringing a firm's Paradox tables over into a new data directory from inside the
// program: the offer at start, the first-start window and old RAR backups all run
// mervano-init --from-paradox and show what it says.
#include "platform/ui/form.h"

#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

namespace transfer {

// Whether every one of `tableFiles` lies in `dir` (in any letter case, as copies
// from Windows have them) and is a Paradox table. Reads a few bytes of each only.
bool holdsParadoxTables(const QString& dir, const QStringList& tableFiles);
// Whether any of them lies there as a Paradox table.
bool holdsAnyParadoxTable(const QString& dir, const QStringList& tableFiles);

// A free place for the new data directory of `oldDir`: "<old>-mervano" beside it
// (then "-2", "-3", ...), or in the home folder when the old one's parent takes no
// new folder (a read-only share).
QString proposedDirectory(const QString& oldDir);

struct Outcome {
    bool ok = false;
    QString report; // what mervano-init printed: rows brought, the stock check
    QString error;  // why nothing was brought
};
// Runs mervano-init NEW --from-paradox OLD (beside this program or on PATH) and
// waits for it with the event loop running. OLD is never written to.
Outcome convert(const QString& oldDir, const QString& newDir);

// Shows the conversion's report modally.
void showReport(const QString& report);

} // namespace transfer

// The report of a conversion: the rows brought, the items whose balance differs
// from their documents and how to recount them.
class TForm_paradox_report : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_paradox_report(const QString& report, QWidget* parent = nullptr);

    QPlainTextEdit* Memo_report;
    QPushButton* Button_ok;
};
