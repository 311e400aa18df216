#include "issues/rashodEdit.h"

#include "platform/ui/listfile.h"

#include <QComboBox>

TForm_rashod_edit* Form_rashod_edit = nullptr;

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

TForm_rashod_edit::TForm_rashod_edit(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_rashod_edit"));
    setWindowTitle(QStringLiteral("редактор Расходника или ОТЧЁТА"));
    resize(720, 331);

    DBComboBox1 = suggestions(this, "DBComboBox1", QStringLiteral("тип"));
    DBComboBox1->setGeometry(320, 104, 137, 21);
    DBComboBox2 = suggestions(this, "DBComboBox2", QStringLiteral("отдел"));
    DBComboBox2->setGeometry(280, 144, 169, 21);

    FormCreate();
}

void TForm_rashod_edit::FormCreate()
{
    loadList(DBComboBox2, QStringLiteral("offices.txt"));
    loadList(DBComboBox1, QStringLiteral("typ.txt"));
}
