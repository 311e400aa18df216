#include "receipts/prih_edit.h"

#include "catalogue/item_picker.h"
#include "catalogue/spisok_edit.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "platform/ui/listfile.h"
#include "store/tables.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

TF_prihod_edit* F_prihod_edit = nullptr;

namespace {

// The button and the close rules both use this text and the next one, so a missing value is
// reported in the same words either way.
const QString kNoQuantity = QStringLiteral("Нужно указать Количество Номенклатуры!!!");
const QString kNoItem = QStringLiteral("Нужно выбрать НОМЕНКЛАТУРУ!!!");
const QString kNotChosen = QStringLiteral("НЕ ВЫБРАНА!!");
const QString kSuppliersFile = QStringLiteral("ot.txt");
// Shown by an empty DayPR: the picker cannot hold "no date".
const QDate kNoDate(1900, 1, 1);

} // namespace

TF_prihod_edit::TF_prihod_edit(QWidget* parent)
    : lists::DocumentEditor(store::prihodTable(), parent)
{
    setObjectName(QStringLiteral("F_prihod_edit"));
    setWindowTitle(QStringLiteral("редактор приходника"));
    resize(600, 330);

    Label12 = ui::named(new QLabel(QStringLiteral("ПРИХОД товара"), this), "Label12",
                        QStringLiteral("ПРИХОД товара"));
    {
        QFont f = Label12->font();
        f.setBold(true);
        f.setPixelSize(20);
        Label12->setFont(f);
        QPalette p = Label12->palette();
        p.setColor(QPalette::WindowText, QColor(128, 0, 0)); // maroon
        Label12->setPalette(p);
        Label12->setGeometry(16, 8, 300, 26);
    }

    // Bound fields the user never sees; they keep the record's keys in the form.
    DBEdit1 = ui::named(new ui::DBEdit(this), "DBEdit1", QStringLiteral("Id"));
    DBEdit2 = ui::named(new ui::DBEdit(this), "DBEdit2", QStringLiteral("Nomen_id"));
    DBEdit3 = ui::named(new ui::DBEdit(this), "DBEdit3", QStringLiteral("DayPR"));
    for (ui::DBEdit* e : {DBEdit1, DBEdit2, DBEdit3}) {
        e->setReadOnly(true);
        e->hide();
    }

    GroupBox1 = ui::named(new QGroupBox(QStringLiteral("номенклатура"), this), "GroupBox1",
                          QStringLiteral("номенклатура"));
    GroupBox1->setGeometry(16, 40, 568, 92);
    Label7 = ui::named(new QLabel(GroupBox1), "Label7", QStringLiteral("артикул"));
    Label7->setGeometry(12, 20, 540, 18);
    Label8 = ui::named(new QLabel(GroupBox1), "Label8", QStringLiteral("название"));
    Label8->setGeometry(12, 42, 540, 18);
    Label8->setWordWrap(false);
    Label9 = ui::named(new QLabel(GroupBox1), "Label9", QStringLiteral("произв."));
    Label9->setGeometry(12, 64, 540, 18);

    Button_select_nomen = ui::named(new QPushButton(QStringLiteral("выбор Номенклатуры"), this),
                                    "Button_select_nomen", QStringLiteral("выбор Номенклатуры"));
    Button_select_nomen->setGeometry(16, 138, 160, 25);

    const QString dateText = QStringLiteral("дата приходника");
    ui::label(this, dateText, {16, 172, 160, 16});
    DateTimePicker1 = ui::named(new ui::DatePicker(this), "DateTimePicker1", dateText);
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    DateTimePicker1->setMinimumDate(kNoDate);
    DateTimePicker1->setSpecialValueText(QStringLiteral(" "));
    DateTimePicker1->setGeometry(16, 190, 130, 22);

    const QString qtyText = QStringLiteral("количество");
    ui::label(this, qtyText, {190, 172, 120, 16});
    DBEdit4 = ui::named(new ui::DBEdit(this), "DBEdit4", qtyText);
    DBEdit4->setGeometry(190, 190, 120, 22);

    const QString otText = QStringLiteral("поставщик (дополнительное свойство)");
    ui::label(this, otText, {330, 172, 254, 16});
    DBComboBox1 = ui::named(new ui::DBComboBox(this), "DBComboBox1", otText);
    DBComboBox1->setGeometry(330, 190, 220, 22);
    Button3 = ui::named(new QPushButton(QStringLiteral("•••"), this), "Button3",
                        QStringLiteral("редактор списка поставщиков"));
    Button3->setToolTip(QStringLiteral("редактор списка"));
    Button3->setGeometry(554, 190, 30, 22);

    const QString notesText = QStringLiteral("примечания");
    ui::label(this, notesText, {16, 218, 200, 16});
    DBMemo1 = ui::named(new ui::DBMemo(this), "DBMemo1", notesText);
    DBMemo1->setGeometry(16, 236, 380, 80);

    Button1 = ui::named(new QPushButton(QStringLiteral("Записать"), this), "Button1",
                        QStringLiteral("Записать"));
    Button1->setGeometry(416, 252, 80, 28);
    Button2 = ui::named(new QPushButton(QStringLiteral("отменить"), this), "Button2",
                        QStringLiteral("отменить"));
    Button2->setGeometry(504, 252, 80, 28);
    for (QPushButton* b : {Button_select_nomen, Button1, Button2, Button3})
        b->setAutoDefault(false);

    addResultMark();

    DBEdit1->bind(Table1, QStringLiteral("Id"));
    DBEdit2->bind(Table1, QStringLiteral("Nomen_id"));
    DBEdit3->bind(Table1, QStringLiteral("DayPR"));
    DBEdit4->bind(Table1, QStringLiteral("Kolvo"));
    DBComboBox1->bind(Table1, QStringLiteral("Ot"));
    DBMemo1->bind(Table1, QStringLiteral("Notes"));

    setTabOrder(Button_select_nomen, DateTimePicker1);
    setTabOrder(DateTimePicker1, DBEdit4);
    setTabOrder(DBEdit4, DBComboBox1);
    setTabOrder(DBComboBox1, Button3);
    setTabOrder(Button3, DBMemo1);
    setTabOrder(DBMemo1, Button1);
    setTabOrder(Button1, Button2);

    connect(Button_select_nomen, &QPushButton::clicked, this,
            &TF_prihod_edit::Button_select_nomenClick);
    connect(DateTimePicker1, &QDateEdit::dateChanged, this, &TF_prihod_edit::DateTimePicker1Change);
    connect(Button1, &QPushButton::clicked, this, &TF_prihod_edit::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TF_prihod_edit::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TF_prihod_edit::Button3Click);
}

// Changes only what is displayed. Nomen_id in the record is set separately, in
// Button_select_nomenClick().
void TF_prihod_edit::setItemLabels(const QString& artikul, const QString& name,
                                   const QString& strana)
{
    Label7->setText(artikul);
    Label8->setText(name);
    Label9->setText(strana);
}

void TF_prihod_edit::formShow()
{
    DocumentEditor::formShow();

    QStringList suppliers;
    if (ui::readFirmList(kSuppliersFile, &suppliers))
        DBComboBox1->setSuggestions(suppliers);

    if (!Table1->isOpen())
        return; // the list opens the cursor before every show
    try {
        loadingDate_ = true;
        const QDate d = Table1->asDate(QStringLiteral("DayPR"));
        DateTimePicker1->setDate(d.isValid() ? d : kNoDate);
        loadingDate_ = false;

        if (Table1->isNull(QStringLiteral("Nomen_id")))
            Button_select_nomenClick();
    } catch (const db::Error& e) {
        loadingDate_ = false;
        ui::dlg::showMessage(e.message());
    }
    showItem();
}

// Shows the article, name and maker country of the record's item.
void TF_prihod_edit::showItem()
{
    // The id enters the statement as a number only; empty when no item is chosen.
    QString id;
    if (Table1->isOpen() && !Table1->isNull(QStringLiteral("Nomen_id")))
        id = QString::number(Table1->asInteger(QStringLiteral("Nomen_id")));
    readItem(id, [this] {
        setItemLabels(Query1->asString(QStringLiteral("Artikul")),
                      Query1->asString(QStringLiteral("name")),
                      Query1->asString(QStringLiteral("strana")));
    });
}

// Called by the button and by formShow(). Only a pick that carries a row reaches the record; the
// other two outcomes show a message and leave Nomen_id as it was.
void TF_prihod_edit::Button_select_nomenClick()
{
    const catalogue::ItemPick pick =
        catalogue::PickItem(QStringLiteral("выберите номенклатуру\nдля ПРИХОДА"));

    // "OK" on an empty list confirms no row: that is no choice either, or the receipt
    // would name item 0, which no list shows.
    if (!pick.chosen()) {
        ui::dlg::showMessage(QStringLiteral("Нужно выбрать НОМЕНКЛАТУРУ Обязательно!!!"));
        setItemLabels(kNotChosen, kNotChosen, kNotChosen);
        return;
    }
    // Something was chosen but no row came with it: the reason is shown, and both the labels and
    // the record keep their values.
    if (!pick.row) {
        ui::dlg::showMessage(pick.error);
        return;
    }
    try {
        // The labels come last, so if edit() or setInteger() throws they do not show an item the
        // record never received.
        Table1->edit();
        Table1->setInteger(QStringLiteral("Nomen_id"), pick.row->id);
        setItemLabels(pick.row->artikul, pick.row->name, pick.row->strana);
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
}

// Reverses the mapping made in formShow(): 1 January 1900 in the picker becomes an invalid QDate,
// meaning no date, and any other day is passed on unchanged.
void TF_prihod_edit::DateTimePicker1Change()
{
    if (loadingDate_ || !Table1->isOpen())
        return;
    try {
        Table1->edit();
        const QDate d = DateTimePicker1->date();
        Table1->setDate(QStringLiteral("DayPR"), d == kNoDate ? QDate() : d);
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
}

// A new receipt whose item was deleted meanwhile (from the picker) would be shown
// in no list: the user has to choose again. Also true when the lookup failed (its
// text was shown).
bool TF_prihod_edit::itemGone()
{
    if (Table1->state() != db::Table::State::Insert)
        return false;
    const QString id = QString::number(Table1->asInteger(QStringLiteral("Nomen_id")));
    bool found = false;
    if (!readItem(id, [&] {
            ui::Hourglass wait;
            found = !Query1->isEmpty();
        }))
        return true;
    if (!found) {
        ui::dlg::showMessage(kNoItem);
        setItemLabels(kNotChosen, kNotChosen, kNotChosen);
    }
    return !found;
}

void TF_prihod_edit::Button1Click()
{
    saveAndClose();
}

// The checks of "Записать"; a quantity that is not a number was refused already,
// when the typed text went into the record.
bool TF_prihod_edit::readyToSave()
{
    if (Table1->isNull(QStringLiteral("Kolvo"))) {
        ui::dlg::showMessage(kNoQuantity);
        return false;
    }
    if (Table1->isNull(QStringLiteral("Nomen_id"))) {
        ui::dlg::showMessage(kNoItem);
        return false;
    }
    return !itemGone();
}

void TF_prihod_edit::Button2Click()
{
    cancelAndClose();
}

void TF_prihod_edit::Button3Click()
{
    catalogue::EditListFile(kSuppliersFile, DBComboBox1);
}

// The warnings for what the record lacks; true when something is missing.
bool TF_prihod_edit::warnMissing()
{
    // There is no early return, so a record lacking both values gives two messages, quantity
    // first.
    bool missing = false;
    if (Table1->isNull(QStringLiteral("Kolvo"))) {
        ui::dlg::showMessage(kNoQuantity);
        missing = true;
    }
    if (Table1->isNull(QStringLiteral("Nomen_id"))) {
        ui::dlg::showMessage(kNoItem);
        missing = true;
    }
    return missing;
}

// The close rules for the close box (and any other close that is not "Записать" or
// "отменить"). A pending record is stored only when it is complete, so the editor
// never leaves a receipt without an item or a quantity: it stays open instead, and
// the user completes it or presses "отменить".
bool TF_prihod_edit::closeOtherwise()
{
    if (!ui::commitAll(*Table1))
        return false;
    if (!Table1->isModified()) {
        warnMissing();
        return true;
    }
    if (warnMissing() || itemGone())
        return false;
    return askToStore();
}
