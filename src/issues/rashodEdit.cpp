#include "issues/rashodEdit.h"

#include "catalogue/item_picker.h"
#include "catalogue/spisok_edit.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/db/types.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/listfile.h"
#include "store/tables.h"

#include <QDateEdit>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

TForm_rashod_edit* Form_rashod_edit = nullptr;

namespace {

const QString kReport = QStringLiteral("ОТЧЕТ");
const QString kIssue = QStringLiteral("РАСХОД");

QLabel* caption(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* l = ui::named(new QLabel(text, parent), name, text);
    l->move(x, y);
    l->adjustSize();
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text,
                    const QString& accessible, const QRect& r)
{
    auto* b = ui::named(new QPushButton(text, parent), name, accessible);
    b->setGeometry(r);
    // Enter in a box only moves the focus: no button is the dialog's default.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// A file that is missing or unreadable leaves the list as it was, without a message.
void loadList(ui::DBComboBox* box, const QString& file)
{
    QStringList lines;
    if (ui::readFirmList(file, &lines))
        box->setSuggestions(lines);
}

// Focus moves that are not the user's going from box to box: the window itself
// losing or regaining activation, a drop-down opening.
bool userFocusReason(Qt::FocusReason r)
{
    return r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason;
}

} // namespace

TForm_rashod_edit::TForm_rashod_edit(QWidget* parent)
    : lists::DocumentEditor(store::rashodTable(), parent)
{
    setObjectName(QStringLiteral("Form_rashod_edit"));
    setWindowTitle(QStringLiteral("редактор Расходника или ОТЧЁТА"));
    resize(720, 331);

    GroupBox1 = ui::named(new QGroupBox(QStringLiteral("номенклатура"), this), "GroupBox1",
                          QStringLiteral("номенклатура"));
    GroupBox1->setGeometry(16, 8, 649, 73);
    Label9 = ui::named(new QLabel(GroupBox1), "Label9", QStringLiteral("артикул"));
    Label9->setGeometry(8, 16, 633, 16);
    Label10 = ui::named(new QLabel(GroupBox1), "Label10", QStringLiteral("наименование"));
    Label10->setGeometry(8, 32, 633, 16);
    Label11 = ui::named(new QLabel(GroupBox1), "Label11", QStringLiteral("страна производитель"));
    Label11->setGeometry(8, 48, 633, 16);

    caption(this, "Label1", QStringLiteral("номер заказа"), 16, 88);
    DBEdit6 = ui::named(new ui::DBEdit(this), "DBEdit6", QStringLiteral("номер заказа"));
    DBEdit6->setGeometry(16, 104, 121, 21);

    caption(this, "Label2", QStringLiteral("Дата"), 144, 88);
    DateTimePicker1 = ui::named(new ui::DatePicker(QDate::currentDate(), this), "DateTimePicker1",
                                QStringLiteral("Дата"));
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    DateTimePicker1->setGeometry(144, 104, 161, 21);

    caption(this, "Label3", QStringLiteral("тип"), 320, 88);
    DBComboBox1 = ui::named(new ui::DBComboBox(this), "DBComboBox1", QStringLiteral("тип"));
    DBComboBox1->setGeometry(320, 104, 137, 21);
    Button4 = button(this, "Button4", QStringLiteral("•••"),
                     QStringLiteral("редактор списка типов"), {456, 104, 33, 9});

    Button_select_nomen =
        button(this, "Button_select_nomen", QStringLiteral("выбор Номенклатуры..."),
               QStringLiteral("выбор Номенклатуры..."), {504, 104, 161, 25});

    caption(this, "Label4", QStringLiteral("количество"), 16, 128);
    DBEdit5 = ui::named(new ui::DBEdit(this), "DBEdit5", QStringLiteral("количество"));
    DBEdit5->setGeometry(16, 144, 105, 21);
    Edit_kol = ui::named(new QLineEdit(this), "Edit_kol", QStringLiteral("количество"));
    Edit_kol->setGeometry(16, 144, 121, 21);
    {
        QFont f = Edit_kol->font();
        f.setBold(true);
        Edit_kol->setFont(f);
        QPalette p = Edit_kol->palette();
        p.setColor(QPalette::Text, QColor(0, 0, 128)); // navy
        Edit_kol->setPalette(p);
    }
    Edit_kol->hide();
    Label_ostatok = ui::named(new QLabel(this), "Label_ostatok", QString());
    Label_ostatok->setGeometry(140, 144, 136, 21);

    caption(this, "Label5", QStringLiteral("отдел"), 280, 128);
    DBComboBox2 = ui::named(new ui::DBComboBox(this), "DBComboBox2", QStringLiteral("отдел"));
    DBComboBox2->setGeometry(280, 144, 169, 21);
    Button3 = button(this, "Button3", QStringLiteral("•••"), QStringLiteral("редактор списка"),
                     {448, 144, 33, 9});
    Button3->setToolTip(QStringLiteral("редактор списка"));

    DBText1 = ui::named(new ui::DBText(this), "DBText1", QStringLiteral("документ"));
    DBText1->setGeometry(512, 136, 177, 33);
    {
        QFont f = DBText1->font();
        f.setBold(true);
        f.setPixelSize(24);
        DBText1->setFont(f);
        QPalette p = DBText1->palette();
        p.setColor(QPalette::WindowText, Qt::blue);
        DBText1->setPalette(p);
    }

    caption(this, "Label6", QStringLiteral("примечания"), 16, 168);
    DBMemo1 = ui::named(new ui::DBMemo(this), "DBMemo1", QStringLiteral("примечания"));
    DBMemo1->setGeometry(16, 184, 561, 89);

    Button_zapisat = button(this, "Button_zapisat", QStringLiteral("записать"),
                            QStringLiteral("записать"), {592, 184, 91, 25});
    Button_cancel = button(this, "Button_cancel", QStringLiteral("отменить"),
                           QStringLiteral("отменить"), {592, 248, 91, 25});

    addResultMark();

    DBEdit6->bind(Table1, QStringLiteral("ZakazN"));
    DBComboBox1->bind(Table1, QStringLiteral("Typ"));
    DBEdit5->bind(Table1, QStringLiteral("Kolvo"));
    DBComboBox2->bind(Table1, QStringLiteral("Office"));
    DBText1->bind(Table1, QStringLiteral("Otchet"));
    DBMemo1->bind(Table1, QStringLiteral("Notes"));

    // The designed tab order.
    QWidget* order[] = {
        DBEdit5,     DBEdit6,     DBMemo1, Button_zapisat, Button_cancel,   Button_select_nomen,
        DBComboBox1, DBComboBox2, Button3, Button4,        DateTimePicker1, Edit_kol};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(Table1, &db::Table::afterScroll, this, &TForm_rashod_edit::Table1AfterScroll);
    connect(Button_select_nomen, &QPushButton::clicked, this,
            &TForm_rashod_edit::Button_select_nomenClick);
    connect(Button_zapisat, &QPushButton::clicked, this, &TForm_rashod_edit::Button_zapisatClick);
    connect(Button_cancel, &QPushButton::clicked, this, &TForm_rashod_edit::Button_cancelClick);
    connect(Button3, &QPushButton::clicked, this, &TForm_rashod_edit::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm_rashod_edit::Button4Click);
    connect(DateTimePicker1, &QDateEdit::dateChanged, this,
            &TForm_rashod_edit::DateTimePicker1Change);
    connect(DBEdit5, &QLineEdit::textChanged, this, &TForm_rashod_edit::showStock);

    for (QWidget* w : {static_cast<QWidget*>(DBEdit6), static_cast<QWidget*>(DateTimePicker1),
                       static_cast<QWidget*>(DBComboBox1), static_cast<QWidget*>(DBEdit5),
                       static_cast<QWidget*>(Edit_kol), static_cast<QWidget*>(DBComboBox2)})
        w->installEventFilter(this);
    for (QPushButton* b : {Button4, Button_select_nomen, Button3, Button_zapisat, Button_cancel})
        b->installEventFilter(this);

    FormCreate();
}

void TForm_rashod_edit::FormCreate()
{
    loadList(DBComboBox2, QStringLiteral("offices.txt"));
    loadList(DBComboBox1, QStringLiteral("typ.txt"));
}

// Edit mode; a record being inserted stays in insert.
void TForm_rashod_edit::startEdit()
{
    if (Table1->isOpen())
        Table1->edit();
}

QWidget* TForm_rashod_edit::quantityBox() const
{
    return Edit_kol->isVisibleTo(this) ? static_cast<QWidget*>(Edit_kol)
                                       : static_cast<QWidget*>(DBEdit5);
}

void TForm_rashod_edit::formShow()
{
    hiding_ = false;
    DocumentEditor::formShow();

    const QString otchet =
        Table1->isOpen() ? Table1->asString(QStringLiteral("Otchet")) : QString();
    const bool report = otchet == kReport;
    Edit_kol->setVisible(report);
    DBEdit5->setVisible(!report);
    Label_ostatok->setVisible(!report);
    // A stored issue has already taken its quantity off the balance; other kinds
    // and new records have taken nothing.
    stockKnown_ = false;
    taken_ = 0;
    if (Table1->isOpen() && Table1->state() == db::Table::State::Browse
        && (otchet.isEmpty() || otchet == kIssue))
        taken_ = Table1->asFloat(QStringLiteral("Kolvo"));
    quantityBox()->setFocus(Qt::OtherFocusReason);

    try {
        if (Table1->isOpen() && otchet.isEmpty()) {
            startEdit();
            Table1->setString(QStringLiteral("Otchet"), kIssue);
        }
        if (Table1->isOpen() && Table1->isNull(QStringLiteral("Nomen_id")))
            Button_select_nomenClick();
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
    lookUpItem();
}

void TForm_rashod_edit::lookUpItem()
{
    const QString id = Table1->isOpen() ? Table1->asString(QStringLiteral("Nomen_id")) : QString();
    if (!readItem(id, [this] {
            const bool found = !Query1->isEmpty();
            Label9->setText(found ? Query1->asString(QStringLiteral("Artikul")) : QString());
            Label10->setText(found ? Query1->asString(QStringLiteral("name")) : QString());
            Label11->setText(found ? Query1->asString(QStringLiteral("strana")) : QString());
            stockKnown_ = found;
            stock_ = found ? Query1->value(QStringLiteral("Ostatok")) : QVariant();
        }))
        stockKnown_ = false;
    showStock();
}

void TForm_rashod_edit::showStock()
{
    QPalette p = palette();
    if (!stockKnown_) {
        Label_ostatok->clear();
        Label_ostatok->setPalette(p);
        return;
    }
    const double stock = stock_.isNull() ? 0 : stock_.toDouble();
    double issued = 0;
    if (!db::parseFloat(DBEdit5->text(), &issued))
        issued = 0; // nothing typed yet, or not a number: the balance as it stands
    // Rounded as the balance is stored, so that 0,1 + 0,2 - 0,3 is not below zero.
    const double after = std::round((stock + taken_ - issued) * 1e4) / 1e4;
    Label_ostatok->setText(QStringLiteral("на складе: ") + db::formatFloat(stock + 0.0));
    if (after < 0)
        p.setColor(QPalette::WindowText, Qt::red);
    Label_ostatok->setPalette(p);
}

void TForm_rashod_edit::Table1AfterScroll()
{
    // A report stores its quantity negated; the box shows it turned back. Adding
    // 0.0 turns -0 into 0.
    Edit_kol->setText(db::formatFloat(-Table1->asFloat(QStringLiteral("Kolvo")) + 0.0));
}

void TForm_rashod_edit::Button_select_nomenClick()
{
    const QString otchet =
        Table1->isOpen() ? Table1->asString(QStringLiteral("Otchet")) : QString();
    const catalogue::ItemPick pick = catalogue::PickItem(
        QStringLiteral("выберите номенклатуру\nдля ") + otchet + QStringLiteral("а"));

    // Whichever way the picker closed, the record takes the row its list stood on.
    if (!pick.error.isEmpty())
        ui::dlg::showMessage(pick.error);
    const catalogue::PickedItem item = pick.row.value_or(catalogue::PickedItem{});
    if (item.ostatok.isNull() || item.ostatok.toDouble() <= 0)
        ui::dlg::showMessage(QStringLiteral("Ирмада! Этой номенклатуры НЕТ в наличии!"));
    if (pick.mode == QStringLiteral("отмена"))
        ui::dlg::showMessage(QStringLiteral("@@Нужно выбрать НОМЕНКЛАТУРУ Обязательно!!!"));

    try {
        startEdit();
        Table1->setInteger(QStringLiteral("Nomen_id"), item.id);
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return;
    }
    Label9->setText(item.artikul);
    Label10->setText(item.name);
    Label11->setText(item.strana);
    stockKnown_ = item.id != 0;
    stock_ = item.ostatok;
    showStock();
}

void TForm_rashod_edit::Edit_kolExit()
{
    try {
        startEdit();
        double v = 0;
        if (db::parseFloat(Edit_kol->text(), &v)) {
            Table1->setFloat(QStringLiteral("Kolvo"), -v + 0.0);
            return;
        }
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return;
    }
    ui::dlg::showMessage(Edit_kol->text() + QStringLiteral("- не правильное число! "));
    Edit_kol->setFocus(Qt::OtherFocusReason);
}

void TForm_rashod_edit::DateTimePicker1Change()
{
    // Only the user's changes count: the list sets the picker while the editor is
    // hidden, and the editor never loads it from the record.
    if (!isVisible() || hiding_ || !Table1->isOpen())
        return;
    try {
        startEdit();
        Table1->setDate(QStringLiteral("DayR"), DateTimePicker1->date());
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
}

void TForm_rashod_edit::DBEdit6Enter()
{
    if (!Table1->isOpen())
        return;
    try {
        startEdit();
        Table1->setString(QStringLiteral("Typ"), QStringLiteral("на заказ"));
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
    }
}

void TForm_rashod_edit::Button_zapisatClick()
{
    saveAndClose();
}

// The checks of "записать" in their order; the first that fails tells and moves the
// focus to what is missing.
bool TForm_rashod_edit::readyToSave()
{
    // A report quantity the box refused must not leave the old quantity to be saved.
    if (Edit_kol->isVisibleTo(this)) {
        double v = 0;
        if (!Edit_kol->text().trimmed().isEmpty() && !db::parseFloat(Edit_kol->text(), &v)) {
            Edit_kolExit();
            return false;
        }
    }

    struct Check {
        const char* field;
        QString message;
        QWidget* focus;
    };
    const Check checks[] = {
        {"Kolvo", QStringLiteral("Нужно ввсести кол-во номенклатуры!!"), quantityBox()},
        {"Office", QStringLiteral("Нужно выбрать Офис!!"), DBComboBox2},
        {"DayR", QStringLiteral("Нужно выбрать дату!"), DateTimePicker1},
    };
    for (const Check& c : checks) {
        if (Table1->isNull(QString::fromLatin1(c.field))) {
            ui::dlg::showMessage(c.message);
            c.focus->setFocus(Qt::OtherFocusReason);
            return false;
        }
    }
    return true;
}

// A document never put into edit mode stays untouched.
void TForm_rashod_edit::storeSaved()
{
    if (Table1->isModified())
        storeRecord();
    else
        Table1->cancel();
}

store::DocKind TForm_rashod_edit::docKind() const
{
    return store::RashodKind(Table1->asString(QStringLiteral("otchet")));
}

void TForm_rashod_edit::Button_cancelClick()
{
    cancelAndClose();
}

bool TForm_rashod_edit::closeOtherwise()
{
    return !Table1->isModified() || askToStore();
}

void TForm_rashod_edit::formClose()
{
    DocumentEditor::formClose();
    hiding_ = true;
}

void TForm_rashod_edit::Button3Click()
{
    catalogue::EditListFile(QStringLiteral("offices.txt"), DBComboBox2);
}

void TForm_rashod_edit::Button4Click()
{
    catalogue::EditListFile(QStringLiteral("typ.txt"), DBComboBox1);
}

// The Enter, Up and Down chains. The key still reaches the box afterwards.
bool TForm_rashod_edit::keyDown(QObject* box, int key)
{
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    QWidget* to = nullptr;
    if (box == DBEdit6 && enter)
        to = DateTimePicker1;
    else if (box == DateTimePicker1 && enter)
        to = DBComboBox1;
    else if (box == DBComboBox1 && enter)
        to = quantityBox();
    else if (box == DBEdit5 && enter)
        to = DBComboBox2;
    else if (box == DBEdit5 && key == Qt::Key_Up)
        to = DBEdit6;
    else if (box == DBEdit5 && key == Qt::Key_Down)
        to = DBMemo1;
    else if (box == Edit_kol && enter)
        to = DBComboBox2;
    else if (box == Edit_kol && key == Qt::Key_Down)
        to = DBMemo1;
    else if (box == DBComboBox2 && enter)
        to = Button_zapisat;
    if (to)
        to->setFocus(Qt::OtherFocusReason);
    return to != nullptr;
}

bool TForm_rashod_edit::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(event);
        const int key = ke->key();
        if (auto* b = qobject_cast<QPushButton*>(watched)) {
            // Enter presses the button that has the focus (no button is the default).
            if ((key == Qt::Key_Return || key == Qt::Key_Enter)
                && ke->modifiers() == Qt::NoModifier) {
                b->click();
                return true;
            }
            break;
        }
        if (ke->modifiers() == Qt::NoModifier || ke->modifiers() == Qt::KeypadModifier)
            keyDown(watched, key);
        break;
    }
    case QEvent::FocusIn:
        if (watched == DBEdit6 && !hiding_
            && userFocusReason(static_cast<QFocusEvent*>(event)->reason()))
            DBEdit6Enter();
        break;
    case QEvent::FocusOut:
        if (watched == Edit_kol && isVisible() && !hiding_
            && userFocusReason(static_cast<QFocusEvent*>(event)->reason()))
            Edit_kolExit();
        break;
    default:
        break;
    }
    return ui::Form::eventFilter(watched, event);
}
