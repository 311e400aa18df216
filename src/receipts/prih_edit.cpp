#include "receipts/prih_edit.h"

TF_prihod_edit* F_prihod_edit = nullptr;

TF_prihod_edit::TF_prihod_edit(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("F_prihod_edit"));
    setWindowTitle(QStringLiteral("редактор приходника"));
    resize(600, 300);
}
