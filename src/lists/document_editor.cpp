#include "lists/document_editor.h"

#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "store/documents.h"

#include <QLabel>

namespace lists {

DocumentEditor::DocumentEditor(db::Table& table, QWidget* parent)
    : ui::Form(parent), Table1(&table), Query1(new db::Query(this))
{
    Query1->setObjectName(QStringLiteral("Query1"));
}

void DocumentEditor::addResultMark()
{
    Label_modal = ui::named(new QLabel(this), "Label_modal", QStringLiteral("результат"));
    Label_modal->hide();
}

bool DocumentEditor::savedOK() const
{
    return Label_modal->text() == QStringLiteral("OK");
}

void DocumentEditor::reportMissedStock() const
{
    if (recordStored() && stockMissed_)
        ui::dlg::showMessage(QStringLiteral("Error Add_Col!!"));
}

bool DocumentEditor::openCursor()
{
    try {
        Table1->open();
        return true;
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return false;
    }
}

int DocumentEditor::showToAdd()
{
    return showFor(store::DocAction::Add);
}

int DocumentEditor::showToEdit()
{
    return showFor(store::DocAction::Edit);
}

int DocumentEditor::showFor(store::DocAction action)
{
    action_ = action;
    oldQty_ = action == store::DocAction::Edit ? store::QuantityOf(*Table1) : std::nullopt;
    struct Reset {
        DocumentEditor* ed;
        ~Reset() { ed->action_.reset(); }
    } reset{this};
    return showModal();
}

void DocumentEditor::formShow()
{
    Label_modal->clear();
    storedOnClose_ = false;
    stockMissed_ = false;
    byButton_ = false;
}

void DocumentEditor::formClose()
{
    byButton_ = false;
}

bool DocumentEditor::canClose()
{
    // The buttons have settled the record already.
    if (byButton_ || !Table1->isOpen())
        return true;
    return closeOtherwise();
}

bool DocumentEditor::readItem(const QString& id, const std::function<void()>& read)
{
    Query1->close();
    Query1->clearSql();
    Query1->addLine(QStringLiteral(" select * from nomen  "));
    Query1->addLine(QStringLiteral(" where id=") + id);
    try {
        {
            ui::Hourglass wait;
            Query1->open();
        }
        read();
        Query1->close();
        return true;
    } catch (const db::Error& e) {
        Query1->close();
        ui::dlg::showMessage(ui::sqlFailure(Query1->sqlText(), e));
        return false;
    }
}

void DocumentEditor::saveAndClose()
{
    if (!Table1->isOpen())
        return;
    // What is typed but not yet written reaches the record first; a number the
    // field refuses keeps the window open with the record pending.
    if (!ui::commitAll(*Table1) || !readyToSave())
        return;
    Label_modal->setText(QStringLiteral("OK"));
    try {
        storeSaved();
    } catch (const db::Error& e) {
        // Not stored: the window stays open with the record pending.
        Label_modal->clear();
        bool reloaded = false;
        if (!ui::reportConflict(*Table1, e, &reloaded))
            ui::dlg::showMessage(e.message());
        if (reloaded && action_ == store::DocAction::Edit)
            oldQty_ = store::QuantityOf(*Table1);
        return;
    }
    byButton_ = true;
    accept();
}

void DocumentEditor::cancelAndClose()
{
    if (Table1->isOpen())
        Table1->cancel();
    byButton_ = true;
    reject();
}

bool DocumentEditor::askToStore()
{
    const int answer = ui::dlg::ask(QStringLiteral("запись изменена!\nсохранить  ?"),
                                    ui::dlg::Icon::Warning, ui::dlg::Yes | ui::dlg::No);
    if (answer != ui::dlg::Yes) {
        Table1->cancel();
        return true;
    }
    // A record that cannot be stored keeps the window open, so that nothing typed
    // is lost.
    if (!ui::commitAll(*Table1))
        return false;
    try {
        storeRecord();
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return false;
    }
    storedOnClose_ = true;
    return true;
}

void DocumentEditor::storeRecord()
{
    if (!action_)
        Table1->post();
    else
        stockMissed_ = !store::PostDocument(*Table1, docKind(), *action_, oldQty_);
    ui::tellNotices();
}

} // namespace lists
