/*
 * Runs the shared item list window as a modal chooser. It sets the mode text to "select", lends
 * the window a heading, waits for it to close, and then copies the mode text and the current row
 * out of the window into an ItemPick. The row is read even after a cancel.
 */
#include "catalogue/item_picker.h"

#include "catalogue/nomen.h"
#include "platform/db/error.h"
#include "platform/db/query.h"

#include <QLabel>

namespace catalogue {

namespace {

// Puts the picker's own heading back when the showing ends.
class HelpText {
public:
    HelpText(QLabel* label, const QString& text) : label_(label), saved_(label->text())
    {
        label_->setText(text);
    }
    ~HelpText() { label_->setText(saved_); }
    HelpText(const HelpText&) = delete;
    HelpText& operator=(const HelpText&) = delete;

private:
    QLabel* label_;
    QString saved_;
};

} // namespace

ItemPick PickItem(const QString& help)
{
    TForm_nomen* picker = Form_nomen;
    picker->Label_P->setText(QStringLiteral("select"));
    {
        // The inner block restores the heading before the row is read.
        const HelpText heading(picker->Label_help, help);
        picker->showModal();
    }

    ItemPick pick;
    pick.mode = picker->Label_P->text();
    db::Query* q = picker->Query1;
    pick.onRow = q->isActive() && q->recNo() >= 0;
    if (!pick.onRow)
        return pick;
    try {
        // Filled aside and assigned last, so a failed read leaves `row` empty.
        PickedItem item;
        item.id = q->asInteger(QStringLiteral("id"));
        item.artikul = q->asString(QStringLiteral("Artikul"));
        item.name = q->asString(QStringLiteral("name"));
        item.strana = q->asString(QStringLiteral("strana"));
        item.ostatok = q->value(QStringLiteral("ostatok"));
        pick.row = item;
    } catch (const db::Error& e) {
        pick.error = e.message();
    }
    return pick;
}

} // namespace catalogue
