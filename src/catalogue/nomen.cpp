#include "catalogue/nomen.h"

#include "platform/db/query.h"

#include <QLabel>

TForm_nomen* Form_nomen = nullptr;

TForm_nomen::TForm_nomen(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_nomen"));
    setWindowTitle(QStringLiteral("список номенклатуры"));
    resize(812, 385);

    Label_P = ui::named(new QLabel(this), "Label_P", QStringLiteral("режим"));
    Label_P->hide();

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    Query1->setSql({QStringLiteral("select * from nomen")});
    Query1->open();
}
