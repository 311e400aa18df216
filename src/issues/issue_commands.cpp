#include "issues/issue_commands.h"

#include "issues/rashodEdit.h"
#include "issues/rashodniki5.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dialogs.h"
#include "store/documents.h"

#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>

namespace issues {

namespace {

const QString kReport = QStringLiteral("ОТЧЕТ");
const QString kIssue = QStringLiteral("РАСХОД");

db::Table& cursor()
{
    return *Form_rashod_edit->Table1;
}

// Shows the editor for a new issue: its quantity leaves the store together with the
// document's storing.
void showNewIssue()
{
    Form_rashod_edit->showToAdd();
    Form_rashod_edit->reportMissedStock();
}

// Appends the first document of an add command; false when the cursor failed.
bool appendFirst(const QString& otchet)
{
    if (!Form_rashod_edit->openCursor())
        return false;
    try {
        cursor().append();
        cursor().setDate(QStringLiteral("dayR"), QDate::currentDate());
        cursor().setString(QStringLiteral("otchet"), otchet);
        return true;
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return false;
    }
}

// Appends a further document with the office, order number, date, type and kind of
// the one just stored; item, quantity and notes start empty.
bool appendLikeCurrent()
{
    static const char* const carried[] = {"office", "ZakazN", "dayR", "typ", "otchet"};
    try {
        QVariant values[std::size(carried)];
        for (size_t i = 0; i < std::size(carried); ++i)
            values[i] = cursor().value(QString::fromLatin1(carried[i]));
        cursor().append();
        for (size_t i = 0; i < std::size(carried); ++i)
            cursor().setValue(QString::fromLatin1(carried[i]), values[i]);
        return true;
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return false;
    }
}

bool askAnother(const QString& question)
{
    return ui::dlg::ask(question, ui::dlg::Icon::Question, ui::dlg::Ok | ui::dlg::Cancel)
           == ui::dlg::Ok;
}

// The list's current document id; 0 when the list is empty or not open.
qint64 currentId(TForm_rashodniki* list, bool* empty)
{
    db::Query* q = list->Query1;
    *empty = true;
    try {
        if (!q->isActive() || q->isEmpty())
            return 0;
        const QVariant id = q->value(QStringLiteral("id"));
        *empty = id.isNull();
        return id.toLongLong();
    } catch (const db::Error&) {
        return 0;
    }
}

} // namespace

void AddIssues(TForm_rashodniki* list)
{
    if (!appendFirst(kIssue))
        return;
    Form_rashod_edit->DateTimePicker1->setDate(QDate::currentDate());
    showNewIssue();
    if (!Form_rashod_edit->savedOK()) {
        // A document stored through the close question is shown at once.
        if (Form_rashod_edit->storedOnClose())
            list->N_updateClick();
        return;
    }
    for (;;) {
        list->N_updateClick();
        if (!askAnother(QStringLiteral(
                "Добавить ешё один расходник? \n( с тем же офисом, №заказа, датой, типом?)")))
            break;
        if (!appendLikeCurrent())
            break;
        showNewIssue();
        if (!Form_rashod_edit->savedOK())
            break;
    }
    list->N_updateClick();
}

void AddReports(TForm_rashodniki* list)
{
    if (!appendFirst(kReport))
        return;
    Form_rashod_edit->showToAdd();
    if (!Form_rashod_edit->savedOK()) {
        if (Form_rashod_edit->storedOnClose())
            list->N_updateClick();
        return;
    }
    for (;;) {
        list->N_updateClick();
        if (!askAnother(QStringLiteral(
                "Добавить ешё один ОТЧЁТ? \n( с тем же: офисом, №заказа, датой, типом?)")))
            break;
        if (!appendLikeCurrent())
            break;
        Form_rashod_edit->showToAdd();
        list->N_updateClick();
        if (!Form_rashod_edit->savedOK())
            break;
    }
    list->N_updateClick();
}

void EditDocument(TForm_rashodniki* list)
{
    bool empty = true;
    const qint64 id = currentId(list, &empty);
    const int row = list->Query1->isActive() ? list->Query1->recNo() : -1;
    if (!Form_rashod_edit->openCursor())
        return;
    bool found = false;
    try {
        found = !empty && cursor().locate(id);
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return;
    }
    if (!found) {
        ui::dlg::showMessage(QStringLiteral("Error Locate!"));
        return;
    }
    // The item of a stored document cannot be changed.
    // An issue's changed quantity moves the balance as the document is stored.
    Form_rashod_edit->Button_select_nomen->setEnabled(false);
    Form_rashod_edit->showToEdit();
    Form_rashod_edit->Button_select_nomen->setEnabled(true);

    list->N_updateClick();
    const QString otchet = cursor().asString(QStringLiteral("otchet"));
    if (otchet == kReport)
        return; // the first row stays current
    Form_rashod_edit->reportMissedStock();
    SeekDocument(list, id, row);
}

void DeleteDocument(TForm_rashodniki* list, bool ask)
{
    bool empty = true;
    const qint64 id = currentId(list, &empty);
    if (empty)
        return;
    if (ask
        && ui::dlg::ask(QStringLiteral("Удалить Расходник? \nid=") + QString::number(id),
                        ui::dlg::Icon::Question, ui::dlg::Ok | ui::dlg::Cancel)
               != ui::dlg::Ok)
        return;
    if (!Form_rashod_edit->openCursor())
        return;
    try {
        if (cursor().locate(id)) {
            // The issued goods go back to the store, in the same transaction as the
            // delete: a balance that cannot be written keeps the document. A report
            // never moved the store's balance.
            const store::DocKind kind =
                store::RashodKind(cursor().asString(QStringLiteral("otchet")));
            if (!store::DeleteDocument(cursor(), kind))
                ui::dlg::showMessage(QStringLiteral("Error Add_Col!!"));
        } else {
            ui::dlg::showMessage(QStringLiteral("error Locate!!!"));
        }
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
    list->N_updateClick();
}

bool SeekDocument(TForm_rashodniki* list, qint64 id, int hintRow)
{
    db::Query* q = list->Query1;
    try {
        if (!q->isActive())
            return false;
        const int col = q->fieldIndex(QStringLiteral("id"));
        if (col < 0)
            return false;
        // The edited row is usually where it was: look there first.
        if (hintRow >= 0 && q->valueAt(hintRow, col).toLongLong() == id
            && !q->valueAt(hintRow, col).isNull())
            return q->moveTo(hintRow);
        const int n = q->recordCount();
        for (int r = 0; r < n; ++r) {
            const QVariant v = q->valueAt(r, col);
            if (!v.isNull() && v.toLongLong() == id)
                return q->moveTo(r);
        }
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
    return false;
}

} // namespace issues
