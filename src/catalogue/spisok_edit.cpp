#include "catalogue/spisok_edit.h"

TForm_spisok_edit* Form_spisok_edit = nullptr;

TForm_spisok_edit::TForm_spisok_edit(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_spisok_edit"));
    setWindowTitle(QStringLiteral("редактор списка"));
    resize(372, 278);
}
