#include "issues/rashodniki5.h"

#include "platform/db/query.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"

TForm_rashodniki* Form_rashodniki = nullptr;

namespace {
// The statement stored with the window: the list without filter or order.
QStringList baseLines()
{
    return {QStringLiteral(" select rashod.id, nomen.artikul, nomen.name, "),
            QStringLiteral("        rashod.typ, rashod.dayR , rashod.kolvo,"),
            QStringLiteral("        rashod.ZakazN , rashod.office, rashod.otchet, rashod.notes, "
                           "rashod.nomen_id"),
            QStringLiteral(" from rashod, nomen"), QStringLiteral(" where rashod.nomen_id=nomen.id")};
}
} // namespace

TForm_rashodniki::TForm_rashodniki(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_rashodniki"));
    setWindowTitle(QStringLiteral("РАСХОД товара и ОТЧЕТЫ"));
    resize(800, 450);

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    Query1->setSql(baseLines());
    Query1->open();
}

void TForm_rashodniki::N_updateClick()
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
