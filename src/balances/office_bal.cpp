#include "balances/office_bal.h"

#include "platform/db/query.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"

#include <QComboBox>

TForm_office_bal* Form_office_bal = nullptr;

TForm_office_bal::TForm_office_bal(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_office_bal"));
    setWindowTitle(QStringLiteral("балансы офисов"));
    resize(704, 292);

    ComboBox2 = ui::named(new QComboBox(this), "ComboBox2",
                          QStringLiteral("Условие тип расходника"));
    ComboBox2->addItems({QStringLiteral("="), QStringLiteral("<>")});
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->setGeometry(176, 8, 49, 21);
    ComboBox1 = ui::named(new QComboBox(this), "ComboBox1", QStringLiteral("тип расходника"));
    ComboBox1->setGeometry(232, 8, 145, 21);

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    Query2 = new db::Query(this);
    Query2->setObjectName(QStringLiteral("Query2"));

    FormCreate();
}

void TForm_office_bal::FormCreate()
{
    // Types that appear later are offered after the next start only.
    Query2->close();
    Query2->setSql({QStringLiteral(" select distinct(typ)  "), QStringLiteral(" from rashod "),
                    QStringLiteral(" ")});
    try {
        ui::Hourglass wait;
        Query2->open();
        for (Query2->first(); !Query2->eof(); Query2->next())
            ComboBox1->addItem(Query2->asString(0));
    } catch (const db::Error&) {
        Query2->close();
        ui::dlg::showMessage(Query2->sqlText());
        return;
    }
    Query2->close();
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    ComboBox2->setCurrentIndex(0);
}
