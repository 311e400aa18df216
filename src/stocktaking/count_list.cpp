#include "stocktaking/count_list.h"

#include "catalogue/nomen.h"
#include "lists/listwindow.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/statement.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "reports/reports_menu.h"
#include "stocktaking/count_sheet.h"
#include "stocktaking/count_window.h"
#include "stocktaking/counts.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

TForm_invent_start* Form_invent_start = nullptr;
TForm_invents* Form_invents = nullptr;

using namespace stocktaking;

namespace {

const QString kMainStore = QStringLiteral("главный склад");

// The distinct non-empty values of one column, sorted here: the server takes no
// ORDER BY over a collated DISTINCT column.
QStringList distinctValues(const QString& sql)
{
    QStringList out;
    try {
        db::Statement st = db::Database::instance().prepare(sql);
        while (st.step())
            if (!st.columnText(0).trimmed().isEmpty())
                out << st.columnText(0);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
    return out;
}

QString quoted(const QString& text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// The item list's filter as the storekeeper set it: each box with its column's
// title, each checked mode by its menu item.
QString describedFilter(const lists::ListMechanics& list, const QWidget* window)
{
    const QHash<QString, QString> in = list.inputs();
    QStringList parts;
    for (const lists::BoxDef& b : list.spec().boxes) {
        const QString typed = in.value(QString::fromLatin1(b.name)).trimmed();
        if (b.hidden || typed.isEmpty())
            continue;
        QString caption = b.field;
        for (const lists::ColumnDef& c : list.spec().columns)
            if (!b.overColumn.isEmpty()
                && c.field.compare(b.overColumn, Qt::CaseInsensitive) == 0)
                caption = c.title;
        if (b.overColumn.isEmpty() && b.field.compare(QLatin1String("notes"), Qt::CaseInsensitive) == 0)
            caption = QStringLiteral("примечания");
        parts << QStringLiteral("%1 «%2»").arg(caption.toLower(), typed);
    }
    // A mode's item sits in a menu that names it ("пора заказывать: показать").
    for (const lists::WherePart& p : list.spec().where) {
        if (p.kind != lists::WherePart::Tail)
            continue;
        const QString state = in.value(p.box);
        for (const lists::TailCase& c : p.cases) {
            const auto* a = window->findChild<QAction*>(p.box);
            if (c.when != state || state.isEmpty() || !a)
                continue;
            QString named = a->text();
            for (const QObject* w : a->associatedObjects())
                if (const auto* m = qobject_cast<const QMenu*>(w))
                    named = m->title() + QStringLiteral(": ") + named;
            parts << named.remove(QLatin1Char('&'));
        }
    }
    return parts.isEmpty() ? QStringLiteral("без отбора") : parts.join(QStringLiteral(", "));
}

} // namespace

TForm_invent_start::TForm_invent_start(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_invent_start"));
    setWindowTitle(QStringLiteral("начать инвентаризацию"));
    ComboBox_place =
        ui::named(new QComboBox(this), "ComboBox_place", QStringLiteral("что считаем"));
    Radio_all = ui::named(new QRadioButton(QStringLiteral("все позиции"), this), "Radio_all",
                          QStringLiteral("все позиции"));
    Radio_list =
        ui::named(new QRadioButton(QStringLiteral("как отобрано в списке номенклатуры"), this),
                  "Radio_list", QStringLiteral("как отобрано в списке номенклатуры"));
    Radio_pg = ui::named(new QRadioButton(QStringLiteral("категория"), this), "Radio_pg",
                         QStringLiteral("категория"));
    ComboBox_pg = ui::named(new QComboBox(this), "ComboBox_pg", QStringLiteral("категория"));
    Radio_typ = ui::named(new QRadioButton(QStringLiteral("тип"), this), "Radio_typ",
                          QStringLiteral("тип"));
    ComboBox_typ = ui::named(new QComboBox(this), "ComboBox_typ", QStringLiteral("тип"));
    Button_ok = ui::named(new QPushButton(QStringLiteral("начать"), this), "Button_ok",
                          QStringLiteral("начать"));
    Button_cancel = ui::named(new QPushButton(QStringLiteral("отмена"), this), "Button_cancel",
                              QStringLiteral("отмена"));
    Radio_all->setChecked(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("что считаем:"), this), 0, 0);
    grid->addWidget(ComboBox_place, 0, 1);
    grid->addWidget(Radio_all, 1, 0, 1, 2);
    grid->addWidget(Radio_list, 2, 0, 1, 2);
    grid->addWidget(Radio_pg, 3, 0);
    grid->addWidget(ComboBox_pg, 3, 1);
    grid->addWidget(Radio_typ, 4, 0);
    grid->addWidget(ComboBox_typ, 4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button_ok);
    buttons->addWidget(Button_cancel);
    grid->addLayout(buttons, 5, 0, 1, 2);

    connect(Button_ok, &QPushButton::clicked, this, &TForm_invent_start::okClick);
    connect(Button_cancel, &QPushButton::clicked, this, [this] { done(0); });
    connect(ComboBox_pg, &QComboBox::activated, this, [this] { Radio_pg->setChecked(true); });
    connect(ComboBox_typ, &QComboBox::activated, this, [this] { Radio_typ->setChecked(true); });
}

void TForm_invent_start::setListFilter(const QString& where, const QString& described)
{
    listWhere_ = where;
    listDescribed_ = described;
}

void TForm_invent_start::formShow()
{
    started_ = 0;
    ComboBox_place->clear();
    ComboBox_place->addItem(kMainStore);
    ComboBox_place->addItems(distinctValues(QStringLiteral("SELECT DISTINCT Office FROM rashod")));
    ComboBox_pg->clear();
    ComboBox_pg->addItems(distinctValues(QStringLiteral("SELECT DISTINCT Pg FROM nomen")));
    ComboBox_typ->clear();
    ComboBox_typ->addItems(distinctValues(QStringLiteral("SELECT DISTINCT Typ FROM nomen")));
    Radio_list->setEnabled(!listWhere_.isEmpty());
}

void TForm_invent_start::okClick()
{
    Scope s;
    if (ComboBox_place->currentIndex() > 0)
        s.office = ComboBox_place->currentText();
    if (Radio_list->isChecked()) {
        s.itemWhere = listWhere_;
        s.described = QStringLiteral("отбор списка номенклатуры: ") + listDescribed_;
    } else if (Radio_pg->isChecked() || Radio_typ->isChecked()) {
        QComboBox* box = Radio_pg->isChecked() ? ComboBox_pg : ComboBox_typ;
        if (box->currentText().isEmpty()) {
            ui::dlg::showMessage(QStringLiteral("Выберите %1")
                                     .arg(Radio_pg->isChecked() ? QStringLiteral("категорию")
                                                                : QStringLiteral("тип")));
            return;
        }
        s.itemWhere = QStringLiteral(" where %1 = %2 ")
                          .arg(Radio_pg->isChecked() ? QStringLiteral("Pg") : QStringLiteral("Typ"),
                               quoted(box->currentText()));
        s.described =
            (Radio_pg->isChecked() ? QStringLiteral("категория ") : QStringLiteral("тип "))
            + box->currentText();
    } else {
        s.described = QStringLiteral("все позиции");
    }
    try {
        ui::Hourglass busy;
        started_ = startCount(s);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return;
    }
    done(1);
}

TForm_invents::TForm_invents(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_invents"));
    setWindowTitle(QStringLiteral("инвентаризации"));
    resize(760, 360);
    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    QMenu* m = MainMenu1->addMenu(QStringLiteral("инвентаризация"));
    m->setObjectName(QStringLiteral("N_invents"));
    N_start = ui::action(m, "N_start", QStringLiteral("начать инвентаризацию..."), Qt::Key_Insert);
    N_open = ui::action(m, "N_open", QStringLiteral("открыть"), Qt::Key_F4);
    N_cancel = ui::action(m, "N_cancel", QStringLiteral("отменить"));
    N_result = ui::action(m, "N_result", QStringLiteral("результаты в PDF..."));
    N_refresh = ui::action(m, "N_refresh", QStringLiteral("обновить"), Qt::Key_F5);
    Grid1 = ui::named(new QTableWidget(0, 6, this), "Grid1", QStringLiteral("инвентаризации"));
    Grid1->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("начата"),
                                      QStringLiteral("место"), QStringLiteral("отбор"),
                                      QStringLiteral("состояние"), QStringLiteral("закрыта")});
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid1->verticalHeader()->hide();
    Grid1->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    for (const auto& [column, width] : {std::pair{0, 40}, {1, 120}, {2, 140}, {4, 90}, {5, 120}})
        Grid1->setColumnWidth(column, width);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(MainMenu1);
    layout->addWidget(Grid1);

    connect(N_start, &QAction::triggered, this, &TForm_invents::startClick);
    connect(N_open, &QAction::triggered, this, &TForm_invents::openClick);
    connect(Grid1, &QTableWidget::cellDoubleClicked, this, &TForm_invents::openClick);
    connect(N_refresh, &QAction::triggered, this, &TForm_invents::refresh);
    connect(N_cancel, &QAction::triggered, this, [this] {
        if (const qint64 id = currentCount()) {
            Form_invent->askAndCancel(id);
            refresh();
        }
    });
    connect(N_result, &QAction::triggered, this, [this] {
        if (const qint64 id = currentCount())
            printSheet(this, id, reports::PrintTarget::Pdf, true);
    });
}

void TForm_invents::formShow()
{
    refresh();
}

void TForm_invents::refresh()
{
    QVector<Count> all;
    try {
        all = counts();
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    const int current = Grid1->currentRow();
    Grid1->setRowCount(int(all.size()));
    for (int r = 0; r < all.size(); ++r) {
        const Count& c = all[r];
        const QStringList texts = {
            QString::number(c.id),
            c.started.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
            c.place(),
            c.described,
            c.state,
            QDateTime::fromString(c.posted, QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                .toString(QStringLiteral("dd.MM.yyyy HH:mm"))};
        for (int k = 0; k < texts.size(); ++k) {
            auto* cell = new QTableWidgetItem(texts[k]);
            cell->setData(Qt::UserRole, c.id);
            Grid1->setItem(r, k, cell);
        }
    }
    if (Grid1->rowCount() > 0)
        Grid1->setCurrentCell(current >= 0 && current < Grid1->rowCount() ? current : 0, 0);
}

qint64 TForm_invents::currentCount() const
{
    const int r = Grid1->currentRow();
    if (r < 0 || !Grid1->item(r, 0)) {
        ui::dlg::showMessage(QStringLiteral("Инвентаризаций нет"));
        return 0;
    }
    return Grid1->item(r, 0)->data(Qt::UserRole).toLongLong();
}

void TForm_invents::startClick()
{
    const bool listed = Form_nomen && Form_nomen->list();
    const QString where = listed ? Form_nomen->list()->BuildFilterClause() : QString();
    Form_invent_start->setListFilter(
        where, listed ? describedFilter(*Form_nomen->list(), Form_nomen) : QString());
    Form_invent_start->showModal();
    const qint64 id = Form_invent_start->started();
    if (isVisible())
        refresh();
    if (id)
        Form_invent->showCount(id);
    // Shown modally, the count may be posted or cancelled by now.
    if (isVisible())
        refresh();
}

void TForm_invents::openClick()
{
    if (const qint64 id = currentCount())
        Form_invent->showCount(id);
    if (isVisible())
        refresh();
}

namespace stocktaking {

void installMenu(TForm_nomen* list)
{
    // Before "отчёты", which stays at the right end.
    QMenu* menu = new QMenu(QStringLiteral("инвентаризация"), list->MainMenu1);
    list->MainMenu1->insertMenu(reports::reportsMenu(list->MainMenu1)->menuAction(), menu);
    menu->setObjectName(QStringLiteral("N_inventory"));
    // Menu commands of the list: what they write, the history notes under their names.
    QAction* start = ui::action(menu, "N_invent_start", QStringLiteral("начать инвентаризацию..."));
    QAction* all = ui::action(menu, "N_invent_list", QStringLiteral("список инвентаризаций"));
    QObject::connect(start, &QAction::triggered, list, [] { Form_invents->startClick(); });
    QObject::connect(all, &QAction::triggered, list, [] { showOverModal(Form_invents); });
}

} // namespace stocktaking
