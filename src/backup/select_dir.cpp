#include "backup/select_dir.h"

TForm_select_dir* Form_select_dir = nullptr;

TForm_select_dir::TForm_select_dir(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_select_dir"));
    setWindowTitle(QStringLiteral("выбор директории"));
    resize(400, 350);
}
