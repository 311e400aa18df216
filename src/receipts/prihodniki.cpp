#include "receipts/prihodniki.h"

#include "platform/db/query.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"

TForm_prihod* Form_prihod = nullptr;

namespace {
// The statement stored with the window: the list without filter or order.
QStringList baseLines()
{
    return {QStringLiteral(" select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, "
                           "prihod.dayPR , prihod.ot, prihod.notes"),
            QStringLiteral(" from prihod, nomen"), QStringLiteral(" where prihod.nomen_id=nomen.id")};
}
} // namespace

TForm_prihod::TForm_prihod(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_prihod"));
    setWindowTitle(QStringLiteral("приход товара"));
    resize(800, 450);

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    Query1->setSql(baseLines());
    Query1->open();
}

void TForm_prihod::N_updateClick()
{
    Query1->close();
    Query1->setSql(baseLines());
    try {
        ui::Hourglass wait;
        Query1->open();
    } catch (const db::Error&) {
        ui::dlg::showMessage(Query1->sqlText());
    }
}
