#include "receipts/receipt_commands.h"

#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dialogs.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "store/stock.h"

#include <QAction>
#include <QDate>
#include <QLabel>
#include <QPushButton>

#include <optional>

namespace {

const QString kDayPR = QStringLiteral("DayPR");
const QString kKolvo = QStringLiteral("Kolvo");
const QString kNomenId = QStringLiteral("Nomen_id");
const QString kOt = QStringLiteral("Ot");

bool savedOK(const TF_prihod_edit& ed)
{
    return ed.Label_modal->text() == QStringLiteral("OK");
}

// Shows the editor with the stock effect of storing its record: the new quantity
// for a new receipt, whatever it is (0 too); for an edit the change, when there is
// one. The record and the balance are stored together, at the moment the editor
// stores.
void showEditor(TF_prihod_edit& ed, std::optional<double> oldQty)
{
    ed.stockMove = [oldQty](const db::Table& t) -> std::optional<double> {
        const double now = t.asFloat(kKolvo);
        if (!oldQty)
            return now;
        if (now == *oldQty)
            return std::nullopt;
        return now - *oldQty;
    };
    ed.showModal();
    ed.stockMove = nullptr;
    if (ed.recordStored() && ed.stockMissed())
        ui::dlg::showMessage(QStringLiteral("Error Add_Col!!"));
}

// Opens the editor's cursor; another process holding the table is told by name.
bool openCursor(db::Table& t)
{
    try {
        t.open();
        return true;
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return false;
    }
}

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
    if (!openCursor(t))
        return;
    try {
        t.append();
        t.setDate(kDayPR, QDate::currentDate());
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return;
    }
    showEditor(ed, std::nullopt);

    // Only "Записать" leads to the next receipt: a receipt stored through the close
    // question ends the command.
    while (savedOK(ed)) {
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
        showEditor(ed, std::nullopt);
    }
    list.N_updateClick();
}

void EditReceipt(TForm_prihod& list)
{
    qint64 id = 0;
    const bool listed = currentId(list, &id);
    TF_prihod_edit& ed = *F_prihod_edit;
    db::Table& t = *ed.Table1;
    if (!openCursor(t))
        return;
    bool found = false;
    try {
        found = listed && t.locate(id);
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
    if (found) {
        const double oldQty = t.asFloat(kKolvo);
        // The item of a stored receipt stays: only its quantity, date, supplier and
        // notes can change, so an edit moves one item's balance.
        ed.Button_select_nomen->setEnabled(false);
        showEditor(ed, oldQty);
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
    if (!openCursor(t))
        return;
    try {
        if (t.locate(id)) {
            const qint64 item = t.asInteger(kNomenId);
            const double qty = t.asFloat(kKolvo);
            // The receipt and its quantity in the balance go together.
            if (!store::DeleteWithStock(t, item, -qty))
                ui::dlg::showMessage(QStringLiteral("Error Add_Col!!"));
        } else {
            ui::dlg::showMessage(QStringLiteral("error Locate!!!"));
        }
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
    list.N_updateClick();
}
