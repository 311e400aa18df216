#include "receipts/receipt_commands.h"

#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dialogs.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "store/documents.h"

#include <QAction>
#include <QDate>
#include <QLabel>
#include <QPushButton>

namespace {

const QString kDayPR = QStringLiteral("DayPR");
const QString kOt = QStringLiteral("Ot");

// The id of the list's current row; false when the list is empty.
bool currentId(TForm_prihod& list, qint64* id)
{
    db::Query* q = list.Query1;
    if (!q->isActive() || q->recNo() < 0 || q->fieldIndex(QStringLiteral("id")) < 0)
        return false;
    const QVariant v = q->value(QStringLiteral("id"));
    if (v.isNull())
        return false;
    *id = v.toLongLong();
    return true;
}

// Makes the row with this id current again if it is still listed.
void selectRow(TForm_prihod& list, qint64 id)
{
    db::Query* q = list.Query1;
    if (!q->isActive())
        return;
    const int col = q->fieldIndex(QStringLiteral("id"));
    if (col < 0)
        return;
    const int n = q->recordCount();
    for (int r = 0; r < n; ++r) {
        const QVariant v = q->valueAt(r, col);
        if (!v.isNull() && v.toLongLong() == id) {
            q->moveTo(r);
            return;
        }
    }
}

} // namespace

void AddReceipts(TForm_prihod& list)
{
    TF_prihod_edit& ed = *F_prihod_edit;
    db::Table& t = *ed.Table1;
    if (!ed.openCursor())
        return;
    try {
        t.append();
        t.setDate(kDayPR, QDate::currentDate());
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return;
    }
    ed.showToAdd();
    ed.reportMissedStock();

    // Only "Записать" leads to the next receipt: a receipt stored through the close
    // question ends the command.
    while (ed.savedOK()) {
        list.N_updateClick();
        if (ui::dlg::ask(
                QStringLiteral("Добавить ешё один ПРИХОДник? \n( с тем же: типом и датой ?)"),
                ui::dlg::Icon::Question, ui::dlg::Ok | ui::dlg::Cancel)
            != ui::dlg::Ok)
            break;
        try {
            const QString ot = t.asString(kOt);
            const QString day = t.asString(kDayPR);
            t.append();
            t.setString(kOt, ot);
            t.setString(kDayPR, day);
        } catch (const db::Error& e) {
            ui::dlg::showMessage(e.message());
            break;
        }
        ed.showToAdd();
        ed.reportMissedStock();
    }
    list.N_updateClick();
}

void EditReceipt(TForm_prihod& list)
{
    qint64 id = 0;
    const bool listed = currentId(list, &id);
    TF_prihod_edit& ed = *F_prihod_edit;
    db::Table& t = *ed.Table1;
    if (!ed.openCursor())
        return;
    bool found = false;
    try {
        found = listed && t.locate(id);
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
    if (found) {
        // The item of a stored receipt stays: only its quantity, date, supplier and
        // notes can change, so an edit moves one item's balance.
        ed.Button_select_nomen->setEnabled(false);
        ed.showToEdit();
        ed.reportMissedStock();
        ed.Button_select_nomen->setEnabled(true);
    }
    list.N_updateClick();
    if (listed)
        selectRow(list, id);
}

void DeleteReceipt(TForm_prihod& list)
{
    qint64 id = 0;
    if (!currentId(list, &id))
        return;
    if (list.N_ask_del->isChecked()
        && ui::dlg::ask(QStringLiteral("Удалить приходник? \nid=") + QString::number(id),
                        ui::dlg::Icon::Question, ui::dlg::Ok | ui::dlg::Cancel)
               != ui::dlg::Ok)
        return;
    db::Table& t = *F_prihod_edit->Table1;
    if (!F_prihod_edit->openCursor())
        return;
    try {
        if (t.locate(id)) {
            // The receipt and its quantity in the balance go together.
            if (!store::DeleteDocument(t, store::DocKind::Receipt))
                ui::dlg::showMessage(QStringLiteral("Error Add_Col!!"));
        } else {
            ui::dlg::showMessage(QStringLiteral("error Locate!!!"));
        }
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
    list.N_updateClick();
}
