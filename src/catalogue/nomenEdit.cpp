#include "catalogue/nomenEdit.h"

#include "platform/ui/listfile.h"

#include <QComboBox>

TForm_nonenEdit* Form_nonenEdit = nullptr;

namespace {
QComboBox* suggestions(QWidget* parent, const char* name, const QString& label)
{
    auto* c = ui::named(new QComboBox(parent), name, label);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    return c;
}

// A file that is missing or unreadable leaves the list empty, without a message.
void loadList(QComboBox* box, const QString& file)
{
    QStringList lines;
    if (ui::readListFile(file, &lines))
        box->addItems(lines);
}
} // namespace

TForm_nonenEdit::TForm_nonenEdit(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_nonenEdit"));
    setWindowTitle(QStringLiteral("редактор Номенклатуры"));
    resize(683, 293);

    DBComboBox1 = suggestions(this, "DBComboBox1", QStringLiteral("страна производитель"));
    DBComboBox2 = suggestions(this, "DBComboBox2", QStringLiteral("тип (стекло, иструмент, материал)"));
    DBComboBox3 = suggestions(this, "DBComboBox3", QStringLiteral("категория"));
    DBComboBox1->setGeometry(8, 120, 169, 21);
    DBComboBox2->setGeometry(200, 120, 169, 21);
    DBComboBox3->setGeometry(392, 120, 169, 21);

    FormCreate();
}

void TForm_nonenEdit::FormCreate()
{
    loadList(DBComboBox1, QStringLiteral("strani.txt"));
    loadList(DBComboBox2, QStringLiteral("typNomen.txt"));
    loadList(DBComboBox3, QStringLiteral("page.txt"));
}
