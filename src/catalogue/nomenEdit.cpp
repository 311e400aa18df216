#include "catalogue/nomenEdit.h"

#include "catalogue/spisok_edit.h"
#include "platform/db/error.h"
#include "platform/db/table.h"
#include "platform/db/types.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/listfile.h"
#include "store/tables.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

TForm_nonenEdit* Form_nonenEdit = nullptr;

namespace {

bool isNumberText(const QString& text)
{
    double v = 0;
    return text.trimmed().isEmpty() || db::parseFloat(text, &v);
}

// A number box: a non-number is not written when the focus leaves; the save that
// needs it says what is wrong.
class NumberEdit : public ui::DBEdit {
public:
    using ui::DBEdit::DBEdit;

protected:
    void focusOutEvent(QFocusEvent* e) override
    {
        if (isNumberText(text()))
            ui::DBEdit::focusOutEvent(e);
        else
            QLineEdit::focusOutEvent(e);
    }
};

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, QWidget* buddy)
{
    auto* l = ui::named(new QLabel(text, parent), name, text);
    l->move(x, y);
    l->adjustSize();
    l->setBuddy(buddy);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                    const QString& accessible)
{
    auto* b = ui::named(new QPushButton(caption, parent), name, accessible);
    b->setAutoDefault(false);
    return b;
}

void loadList(ui::DBComboBox* box, const QString& file)
{
    QStringList lines;
    if (ui::readFirmList(file, &lines))
        box->setSuggestions(lines);
}

} // namespace

TForm_nonenEdit::TForm_nonenEdit(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_nonenEdit"));
    setWindowTitle(QStringLiteral("редактор Номенклатуры"));
    resize(683, 293);
    Table1 = &store::nomenTable();

    const QString nameLabel = QStringLiteral("наименование (марка, цвет, размер, проч свойства)");
    DBEdit1 = ui::named(new ui::DBEdit(this), "DBEdit1", QStringLiteral("Id"));
    DBEdit1->setReadOnly(true);
    DBEdit2 = ui::named(new ui::DBEdit(this), "DBEdit2", QStringLiteral("артикул"));
    DBEdit3 = ui::named(new ui::DBEdit(this), "DBEdit3", nameLabel);
    DBEdit5 = ui::named(new NumberEdit(this), "DBEdit5", QStringLiteral("минимальный остаток"));
    DBEdit6 = ui::named(new NumberEdit(this), "DBEdit6", QStringLiteral("остаток"));
    DBMemo1 = ui::named(new ui::DBMemo(this), "DBMemo1", QStringLiteral("примечания"));
    DBMemo1->setTabChangesFocus(true);
    DBComboBox1 =
        ui::named(new ui::DBComboBox(this), "DBComboBox1", QStringLiteral("страна производитель"));
    Button1 =
        button(this, "Button1", QStringLiteral("•••"), QStringLiteral("редактор списка стран"));
    Button1->setToolTip(QStringLiteral("редактор списка"));
    Button2 = button(this, "Button2", QStringLiteral("записать"), QStringLiteral("записать"));
    Button3 = button(this, "Button3", QStringLiteral("отменить"), QStringLiteral("отменить"));
    DBComboBox2 = ui::named(new ui::DBComboBox(this), "DBComboBox2",
                            QStringLiteral("тип (стекло, иструмент, материал)"));
    Button4 =
        button(this, "Button4", QStringLiteral("•••"), QStringLiteral("редактор списка типов"));
    Button5 = button(this, "Button5", QStringLiteral("записать и создать нов. (копия)"),
                     QStringLiteral("записать и создать нов. (копия)"));
    Button6 = button(this, "Button6", QStringLiteral(">save+next"), QStringLiteral(">save+next"));
    Button7 = button(this, "Button7", QStringLiteral("<save+prior"), QStringLiteral("<save+prior"));
    CheckBox1 = ui::named(new QCheckBox(QStringLiteral("доп. возможности"), this), "CheckBox1",
                          QStringLiteral("доп. возможности"));
    DBComboBox3 = ui::named(new ui::DBComboBox(this), "DBComboBox3", QStringLiteral("категория"));
    Button8 =
        button(this, "Button8", QStringLiteral("•••"), QStringLiteral("редактор списка категорий"));
    Button8->setToolTip(QStringLiteral("редактор списка"));

    Label1 = label(this, "Label1", QStringLiteral("Id"), 8, 8, DBEdit1);
    label(this, "Label2", QStringLiteral("артикул"), 72, 8, DBEdit2);
    label(this, "Label3", nameLabel, 216, 8, DBEdit3);
    label(this, "Label5", QStringLiteral("минимальный остаток"), 8, 56, DBEdit5);
    Label6 = label(this, "Label6", QStringLiteral("остаток"), 136, 56, DBEdit6);
    // Right over its box: "минимальный остаток" before it is wider than its own box.
    Label6->setGeometry(136, 56, 89, Label6->height());
    Label6->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label(this, "Label7", QStringLiteral("примечания"), 232, 56, DBMemo1);
    label(this, "Label8", QStringLiteral("страна производитель"), 8, 152, DBComboBox1);
    label(this, "Label9", QStringLiteral("тип (стекло, иструмент, материал)"), 232, 152,
          DBComboBox2);
    label(this, "Label10", QStringLiteral("категория"), 456, 152, DBComboBox3);

    DBEdit1->setGeometry(8, 24, 57, 21);
    DBEdit2->setGeometry(72, 24, 137, 21);
    DBEdit3->setGeometry(216, 24, 457, 21);
    DBEdit5->setGeometry(8, 72, 121, 21);
    DBEdit6->setGeometry(136, 72, 89, 21);
    DBMemo1->setGeometry(232, 72, 441, 73);
    DBComboBox1->setGeometry(8, 168, 177, 21);
    Button1->setGeometry(187, 168, 24, 21);
    DBComboBox2->setGeometry(232, 168, 177, 21);
    Button4->setGeometry(411, 168, 24, 21);
    DBComboBox3->setGeometry(456, 168, 193, 21);
    Button8->setGeometry(651, 168, 24, 21);
    Button2->setGeometry(8, 208, 97, 25);
    Button3->setGeometry(112, 208, 97, 25);
    Button5->setGeometry(232, 208, 217, 25);
    Button6->setGeometry(454, 208, 107, 25);
    Button7->setGeometry(566, 208, 107, 25);
    CheckBox1->setGeometry(8, 248, 161, 17);

    // The designer's tab order.
    QWidget* order[] = {DBEdit1,     DBEdit2, DBEdit3, DBEdit5,   DBEdit6,     DBMemo1,
                        DBComboBox1, Button1, Button2, Button3,   DBComboBox2, Button4,
                        Button5,     Button6, Button7, CheckBox1, DBComboBox3, Button8};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    DBEdit1->bind(Table1, QStringLiteral("Id"));
    DBEdit2->bind(Table1, QStringLiteral("Artikul"));
    DBEdit3->bind(Table1, QStringLiteral("Name"));
    DBEdit5->bind(Table1, QStringLiteral("Min_ost"));
    DBEdit6->bind(Table1, QStringLiteral("Ostatok"));
    DBMemo1->bind(Table1, QStringLiteral("Notes"));
    DBComboBox1->bind(Table1, QStringLiteral("Strana"));
    DBComboBox2->bind(Table1, QStringLiteral("Typ"));
    DBComboBox3->bind(Table1, QStringLiteral("Pg"));

    CheckBox1->setChecked(false);
    CheckBox1Click();

    connect(Button1, &QPushButton::clicked, this, &TForm_nonenEdit::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm_nonenEdit::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm_nonenEdit::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm_nonenEdit::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm_nonenEdit::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm_nonenEdit::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm_nonenEdit::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TForm_nonenEdit::Button8Click);
    // The state, not the click: a screen reader's Toggle ticks the box without one.
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm_nonenEdit::CheckBox1Click);

    FormCreate();
}

void TForm_nonenEdit::FormCreate()
{
    // Each list by itself; a missing or unreadable file leaves that list empty.
    loadList(DBComboBox1, QStringLiteral("strani.txt"));
    loadList(DBComboBox2, QStringLiteral("typNomen.txt"));
    loadList(DBComboBox3, QStringLiteral("page.txt"));
}

void TForm_nonenEdit::formShow()
{
    byButton_ = false;
    DBEdit2->setFocus();
}

bool TForm_nonenEdit::saveRecord()
{
    if (!Table1->isOpen())
        return true;
    const std::pair<ui::DBEdit*, QString> numbers[] = {
        {DBEdit5, QStringLiteral("минимальный остаток")}, {DBEdit6, QStringLiteral("остаток")}};
    for (const auto& [box, title] : numbers) {
        if (isNumberText(box->text()))
            continue;
        ui::dlg::showMessage(
            QStringLiteral("В поле «%1» нужно число, например %2.\n«%3» не является числом.")
                .arg(title, QLocale().toString(2.5), box->text()));
        box->setFocus();
        return false;
    }
    if (!ui::commitAll(*Table1))
        return false;
    if (!Table1->isModified())
        return true;
    try {
        Table1->post();
    } catch (const db::Error& e) {
        if (!ui::reportConflict(*Table1, e))
            ui::dlg::showError(e.message());
        return false;
    }
    ui::tellNotices();
    return true;
}

bool TForm_nonenEdit::canClose()
{
    if (byButton_ || !Table1->isOpen())
        return true;
    // The close box: a pending text counts as a change.
    if (!Table1->isModified())
        return true;
    const int answer = ui::dlg::ask(QStringLiteral("запись изменена!\nсохранить  ?"),
                                    ui::dlg::Icon::Warning, ui::dlg::Yes | ui::dlg::No);
    if (answer == ui::dlg::Yes)
        return saveRecord();
    Table1->cancel();
    return true;
}

void TForm_nonenEdit::Button2Click()
{
    if (!saveRecord())
        return;
    byButton_ = true;
    accept();
}

void TForm_nonenEdit::Button3Click()
{
    if (Table1->isOpen())
        Table1->cancel();
    byButton_ = true;
    reject();
}

void TForm_nonenEdit::Button5Click()
{
    if (!Table1->isOpen() || !saveRecord())
        return;
    const QString typ = Table1->asString(QStringLiteral("Typ"));
    const QString strana = Table1->asString(QStringLiteral("Strana"));
    const QString name = Table1->asString(QStringLiteral("Name"));
    try {
        Table1->append();
        Table1->setString(QStringLiteral("Typ"), typ);
        Table1->setString(QStringLiteral("Strana"), strana);
        Table1->setString(QStringLiteral("Name"), name);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    DBEdit2->setFocus();
}

void TForm_nonenEdit::Button6Click()
{
    if (!Table1->isOpen() || !saveRecord())
        return;
    try {
        Table1->next();
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
}

void TForm_nonenEdit::Button7Click()
{
    if (!Table1->isOpen() || !saveRecord())
        return;
    try {
        Table1->prior();
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
}

void TForm_nonenEdit::CheckBox1Click()
{
    const bool on = CheckBox1->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{Button5, Button7, Button6, DBEdit1, Label1,
                                                      Label6, DBEdit6})
        w->setVisible(on);
}

void TForm_nonenEdit::Button1Click()
{
    catalogue::EditListFile(QStringLiteral("strani.txt"), DBComboBox1);
}

void TForm_nonenEdit::Button4Click()
{
    catalogue::EditListFile(QStringLiteral("typNomen.txt"), DBComboBox2);
}

void TForm_nonenEdit::Button8Click()
{
    catalogue::EditListFile(QStringLiteral("page.txt"), DBComboBox3);
}
