#include "reports/history_window.h"

#include "catalogue/nomen.h"
#include "catalogue/nomenEdit.h"
#include "exchange/export.h"
#include "issues/rashodEdit.h"
#include "issues/rashodniki5.h"
#include "lists/document_editor.h"
#include "platform/db/error.h"
#include "platform/db/history.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "reports/item_card.h"
#include "reports/reports_menu.h"
#include "store/tables.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

TForm_history* Form_history = nullptr;

namespace {

const QString kKey = QStringLiteral("Ctrl+H");

// The tables the history names, with their names for the user.
const QList<QPair<QString, QString>>& tableNames()
{
    static const QList<QPair<QString, QString>> names = {
        {QStringLiteral("nomen"), QStringLiteral("номенклатура")},
        {QStringLiteral("prihod"), QStringLiteral("приходы")},
        {QStringLiteral("rashod"), QStringLiteral("расходы")},
        {QStringLiteral("invent"), QStringLiteral("инвентаризации")}};
    return names;
}

// A value as the window shows it: a number of a quantity field with the decimal
// comma, as the lists show it (the history keeps the engines' common text).
QString shownValue(const QString& column)
{
    QStringList numeric;
    for (const auto& [code, name] : tableNames()) {
        const db::TableDef* t = store::schema().table(code);
        if (!t)
            continue;
        QStringList fields;
        for (const db::FieldDef& f : t->fields)
            if (f.type == db::FieldType::Float)
                fields << QStringLiteral("'%1'").arg(f.name);
        if (!fields.isEmpty())
            numeric << QStringLiteral("(Tbl = '%1' and Field in (%2))")
                           .arg(code, fields.join(QStringLiteral(", ")));
    }
    if (numeric.isEmpty())
        return column;
    return QStringLiteral("(case when %1 then replace(%2, '.', ',') else %2 end)")
        .arg(numeric.join(QStringLiteral(" or ")), column);
}

// A text typed into a filter as an SQL literal's inside, for upper(...) like.
QString likeText(const QString& typed)
{
    QString t = typed.trimmed().toUpper();
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("'%") + t + QStringLiteral("%'");
}

} // namespace

namespace reports {

QString historyTableName(const QString& table)
{
    for (const auto& [code, name] : tableNames())
        if (code == table)
            return name;
    return table;
}

} // namespace reports

TForm_history::TForm_history(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_history"));
    resize(1180, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    layout->setMenuBar(MainMenu1);
    QMenu* menu = MainMenu1->addMenu(QStringLiteral("история"));
    menu->setObjectName(QStringLiteral("N_history"));
    N_update = ui::action(menu, "N_update", QStringLiteral("обновить"), QKeySequence(Qt::Key_F5));
    N_excel =
        ui::action(menu, "N_excel", QStringLiteral("в Excel"), QKeySequence(Qt::CTRL | Qt::Key_P));
    menu->addSeparator();
    N_close = ui::action(menu, "N_close", QStringLiteral("закрыть"));
    connect(N_update, &QAction::triggered, this, [this] { refresh(); });
    connect(N_excel, &QAction::triggered, this, [this] {
        if (Query1->isActive())
            exchange::exportHistory(*Query1);
    });
    connect(N_close, &QAction::triggered, this, &QWidget::close);

    Panel_filters = ui::named(new QWidget(this), "Panel_filters", QStringLiteral("отбор"));
    auto* filters = new QHBoxLayout(Panel_filters);
    filters->setContentsMargins(0, 0, 0, 0);
    CheckBox_period = ui::named(new QCheckBox(QStringLiteral("за период"), Panel_filters),
                                "CheckBox_period", QStringLiteral("за период"));
    DatePicker_from =
        ui::named(new ui::DatePicker(QDate::currentDate().addMonths(-1), Panel_filters),
                  "DatePicker_from", QStringLiteral("с"));
    DatePicker_to = ui::named(new ui::DatePicker(QDate::currentDate(), Panel_filters),
                              "DatePicker_to", QStringLiteral("по"));
    ComboBox_user = ui::named(new QComboBox(Panel_filters), "ComboBox_user", QStringLiteral("кто"));
    ComboBox_user->setEditable(true);
    ComboBox_user->setMinimumContentsLength(14);
    ComboBox_table =
        ui::named(new QComboBox(Panel_filters), "ComboBox_table", QStringLiteral("таблица"));
    ComboBox_table->addItem(QStringLiteral("все таблицы"), QString());
    for (const auto& [code, name] : tableNames())
        ComboBox_table->addItem(name, code);
    ComboBox_kind =
        ui::named(new QComboBox(Panel_filters), "ComboBox_kind", QStringLiteral("изменение"));
    ComboBox_kind->addItem(QStringLiteral("все изменения"), QString());
    for (const QString& k : {db::kHistoryInsert, db::kHistoryUpdate, db::kHistoryDelete})
        ComboBox_kind->addItem(k, k);
    Edit_text = ui::named(new QLineEdit(Panel_filters), "Edit_text", QStringLiteral("текст"));
    Edit_text->setPlaceholderText(QStringLiteral("текст"));
    Edit_text->setMinimumWidth(160);
    Edit_text->setToolTip(QStringLiteral("часть команды, поля или значения"));
    Button_show = ui::named(new QPushButton(QStringLiteral("показать"), Panel_filters),
                            "Button_show", QStringLiteral("показать"));
    filters->addWidget(CheckBox_period);
    filters->addWidget(new QLabel(QStringLiteral("с"), Panel_filters));
    filters->addWidget(DatePicker_from);
    filters->addWidget(new QLabel(QStringLiteral("по"), Panel_filters));
    filters->addWidget(DatePicker_to);
    filters->addWidget(new QLabel(QStringLiteral("кто"), Panel_filters));
    filters->addWidget(ComboBox_user);
    filters->addWidget(ComboBox_table);
    filters->addWidget(ComboBox_kind);
    filters->addWidget(Edit_text, 1);
    filters->addWidget(Button_show);
    layout->addWidget(Panel_filters);
    connect(Button_show, &QPushButton::clicked, this, [this] { refresh(); });
    connect(Edit_text, &QLineEdit::returnPressed, this, [this] { refresh(); });

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    DBGrid1 = ui::named(new ui::DBGrid(this), "DBGrid1", QStringLiteral("история"));
    DBGrid1->setQuery(Query1);
    layout->addWidget(DBGrid1, 1);
    Label_rows = ui::named(new QLabel(this), "Label_rows", QString());
    layout->addWidget(Label_rows);
    const QList<std::pair<QString, std::pair<QString, int>>> columns = {
        {QStringLiteral("Moment"), {QStringLiteral("когда"), 18}},
        {QStringLiteral("Who"), {QStringLiteral("кто"), 10}},
        {QStringLiteral("Command"), {QStringLiteral("команда"), 28}},
        {QStringLiteral("tabl"), {QStringLiteral("таблица"), 13}},
        {QStringLiteral("Row_id"), {QStringLiteral("запись"), 5}},
        {QStringLiteral("Kind"), {QStringLiteral("изменение"), 9}},
        {QStringLiteral("Field"), {QStringLiteral("поле"), 8}},
        {QStringLiteral("was"), {QStringLiteral("было"), 20}},
        {QStringLiteral("became"), {QStringLiteral("стало"), 22}}};
    QStringList fields;
    for (const auto& [field, display] : columns) {
        Query1->setFieldDisplay(field, display.first, display.second);
        fields << field;
    }
    DBGrid1->setColumnFields(fields);
}

QStringList TForm_history::statement() const
{
    QStringList cases;
    for (const auto& [code, name] : tableNames())
        cases << QStringLiteral("when '%1' then '%2'").arg(code, name);
    QStringList lines{QStringLiteral(" select Id, Moment, Who, Command, case Tbl %1 else Tbl end "
                                     "as tabl, Row_id, Kind, Field, "
                                     "%3 || '' as was, %4 || '' as became from %2 ")
                          .arg(cases.join(QLatin1Char(' ')), store::kHistory,
                               shownValue(QStringLiteral("Old_value")),
                               shownValue(QStringLiteral("New_value")))};
    QString where = QStringLiteral(" where 1=1 ");
    if (!table_.isEmpty()) {
        where += QStringLiteral(" and Tbl = '%1' and Row_id = %2").arg(table_).arg(id_);
    } else {
        if (CheckBox_period->isChecked())
            where += QStringLiteral(" and Moment >= '%1' and Moment < '%2'")
                         .arg(DatePicker_from->date().toString(Qt::ISODate),
                              DatePicker_to->date().addDays(1).toString(Qt::ISODate));
        if (const QString who = ComboBox_user->currentText().trimmed(); !who.isEmpty())
            where += QStringLiteral(" and upper(Who) like %1").arg(likeText(who));
        if (const QString t = ComboBox_table->currentData().toString(); !t.isEmpty())
            where += QStringLiteral(" and Tbl = '%1'").arg(t);
        if (const QString k = ComboBox_kind->currentData().toString(); !k.isEmpty())
            where += QStringLiteral(" and Kind = '%1'").arg(k);
        if (const QString text = Edit_text->text().trimmed(); !text.isEmpty()) {
            const QString like = likeText(text);
            // As shown, or as kept (a number typed with a point).
            where += QStringLiteral(
                         " and (upper(Command) like %1 or upper(Field) like %1 or upper(Old_value) "
                         "like %1 or upper(New_value) like %1 or upper(%2) like %1 or upper(%3) "
                         "like %1)")
                         .arg(like, shownValue(QStringLiteral("Old_value")),
                              shownValue(QStringLiteral("New_value")));
        }
    }
    lines << where << QStringLiteral(" order by Id desc");
    return lines;
}

bool TForm_history::refresh()
{
    Query1->close();
    Query1->setSql(statement());
    try {
        Query1->open();
    } catch (const db::Error& e) {
        Label_rows->clear();
        ui::dlg::showError(e.message());
        return false;
    }
    const int n = Query1->recordCount();
    Label_rows->setText(n == 0 ? QStringLiteral("изменений нет")
                               : QStringLiteral("строк: %1").arg(n));
    return true;
}

void TForm_history::fillUsers()
{
    const QString typed = ComboBox_user->currentText();
    ComboBox_user->clear();
    ComboBox_user->addItem(QString());
    db::Query who;
    who.setSql(
        {QStringLiteral(" select Who from %1 group by Who order by Who ").arg(store::kHistory)});
    try {
        who.open();
        for (int r = 0, n = who.recordCount(); r < n; ++r)
            ComboBox_user->addItem(who.valueAt(r, 0).toString());
    } catch (const db::Error&) {
        // The journal's own statement says why.
    }
    ComboBox_user->setEditText(typed);
}

void TForm_history::showFor(const QString& table, qint64 id)
{
    table_ = table;
    id_ = id;
    Panel_filters->hide();
    setWindowTitle(
        QStringLiteral("история: %1, запись %2").arg(reports::historyTableName(table)).arg(id));
    if (refresh())
        showModal();
    Query1->close();
}

void TForm_history::showJournal()
{
    table_.clear();
    id_ = 0;
    Panel_filters->show();
    setWindowTitle(QStringLiteral("журнал изменений"));
    fillUsers();
    if (refresh())
        showModal();
    Query1->close();
}

namespace reports {

namespace {

// The history of a list's current row.
void rowOfList(db::Query* q, const QString& table)
{
    if (!q->isActive() || q->recNo() < 0) {
        ui::dlg::showMessage(QStringLiteral("Нет выбранной записи: список пуст"));
        return;
    }
    Form_history->showFor(table, q->asInteger(QStringLiteral("id")));
}

// The history of the record an editor shows; a new one has none yet.
void rowOfEditor(db::Table* t, const QString& table)
{
    if (!t || t->state() == db::Table::State::Insert || t->state() == db::Table::State::Inactive
        || t->isEmpty()) {
        ui::dlg::showMessage(QStringLiteral("У новой записи ещё нет истории"));
        return;
    }
    Form_history->showFor(table, t->asInteger(QStringLiteral("Id")));
}

void addToList(QMenuBar* bar, ui::Form* window, db::Query* q, const QString& table)
{
    QMenu* menu = reportsMenu(bar);
    QAction* row = ui::action(menu, "N_history", QStringLiteral("история"), QKeySequence(kKey));
    QObject::connect(row, &QAction::triggered, window, [q, table] { rowOfList(q, table); });
    QAction* all = ui::action(menu, "N_journal", QStringLiteral("журнал изменений"));
    QObject::connect(all, &QAction::triggered, window, [] { Form_history->showJournal(); });
}

void addToEditor(ui::Form* editor, std::function<db::Table*()> table, const QString& name)
{
    auto* a = new QAction(QStringLiteral("история"), editor);
    a->setObjectName(QStringLiteral("N_history"));
    a->setShortcut(QKeySequence(kKey));
    a->setShortcutContext(Qt::WindowShortcut);
    editor->addAction(a);
    QObject::connect(a, &QAction::triggered, editor, [table, name] { rowOfEditor(table(), name); });
}

} // namespace

void installHistory()
{
    addToList(Form_nomen->MainMenu1, Form_nomen, Form_nomen->Query1, QStringLiteral("nomen"));
    addToList(Form_prihod->MainMenu1, Form_prihod, Form_prihod->Query1, QStringLiteral("prihod"));
    addToList(Form_rashodniki->MainMenu1, Form_rashodniki, Form_rashodniki->Query1,
              QStringLiteral("rashod"));
    addToEditor(
        Form_nonenEdit, [] { return Form_nonenEdit->Table1; }, QStringLiteral("nomen"));
    addToEditor(
        F_prihod_edit, [] { return F_prihod_edit->Table1; }, QStringLiteral("prihod"));
    addToEditor(
        Form_rashod_edit, [] { return Form_rashod_edit->Table1; }, QStringLiteral("rashod"));
    QMenu* card = Form_card->MainMenu1->findChild<QMenu*>(QStringLiteral("Menu_card"));
    if (card) {
        QAction* a = ui::action(card, "N_history", QStringLiteral("история"), QKeySequence(kKey));
        QObject::connect(a, &QAction::triggered, Form_card, [] {
            Form_history->showFor(QStringLiteral("nomen"), Form_card->card().id);
        });
    }
}

} // namespace reports
