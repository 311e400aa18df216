#include "backup/packerp.h"

TForm_packer* Form_packer = nullptr;

TForm_packer::TForm_packer(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_packer"));
    setWindowTitle(QStringLiteral("упаковщик"));
    resize(600, 400);
}
