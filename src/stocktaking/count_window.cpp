/*
 * Shows one count in a grid, takes the found quantities and passes its commands on to the
 * functions that print, store, post and cancel it. reload reads the count into count_ and lines_
 * and rebuilds both grids; row r of the first grid is lines_[r], and finding and editing rest on
 * that. An entry goes from the grid's itemChanged through parseTyped to setFakt, and into lines_
 * after the write. Since itemChanged also comes for cells filled by code, filling_ is set around
 * such changes.
 */
#include "stocktaking/count_window.h"

#include "platform/db/error.h"
#include "platform/db/history.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "stocktaking/count_sheet.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TForm_invent* Form_invent = nullptr;

using namespace stocktaking;

namespace {

// The flags are written whole, because a new QTableWidgetItem is editable by default. The grid
// owns the item once setItem has taken it.
QTableWidgetItem* cell(const QString& text, bool number = false, bool editable = false)
{
    auto* c = new QTableWidgetItem(text);
    if (number)
        c->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (editable)
        f |= Qt::ItemIsEditable;
    c->setFlags(f);
    return c;
}

// What the storekeeper typed: none for an empty box; false when it is no quantity.
bool parseTyped(const QString& typed, std::optional<double>* out)
{
    QString t = typed.trimmed();
    // Spaces and no-break spaces are taken out wherever they stand, so a grouped "1 250,5" is read
    // as 1250.5 and a box of blanks counts as empty.
    t.remove(QLatin1Char(' ')).remove(QChar(0xA0));
    if (t.isEmpty()) {
        *out = std::nullopt;
        return true;
    }
    bool ok = false;
    // The Russian reading comes first, so a comma is the decimal sign: "1,250" is 1.25, not 1250.
    // A point fails here and is left to the C locale below, which reads "12.5" as 12.5.
    double v = QLocale(QLocale::Russian).toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v) || v < 0)
        return false;
    *out = v;
    return true;
}

} // namespace

TForm_invent::TForm_invent(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_invent"));
    setWindowTitle(QStringLiteral("инвентаризация"));
    resize(860, 560);

    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    N_invent = MainMenu1->addMenu(QStringLiteral("инвентаризация"));
    N_invent->setObjectName(QStringLiteral("N_invent"));
    N_refresh = ui::action(N_invent, "N_refresh", QStringLiteral("обновить"), Qt::Key_F5);
    N_invent->addSeparator();
    N_preview = ui::action(N_invent, "N_preview", QStringLiteral("опись: просмотр и печать..."));
    N_print = ui::action(N_invent, "N_print", QStringLiteral("опись на принтер..."));
    N_pdf = ui::action(N_invent, "N_pdf", QStringLiteral("опись в PDF..."));
    N_excel = ui::action(N_invent, "N_excel", QStringLiteral("опись в Excel"));
    N_load = ui::action(N_invent, "N_load", QStringLiteral("загрузить фактические из Excel..."));
    N_invent->addSeparator();
    N_post = ui::action(N_invent, "N_post", QStringLiteral("провести"));
    N_cancel = ui::action(N_invent, "N_cancel", QStringLiteral("отменить инвентаризацию"));
    N_result = ui::action(N_invent, "N_result", QStringLiteral("результаты в PDF..."));

    Label_head = ui::named(new QLabel(this), "Label_head", QStringLiteral("инвентаризация"));
    Label_head->setWordWrap(true);
    Edit_find = ui::named(new QLineEdit(this), "Edit_find",
                          QStringLiteral("найти по артикулу или названию"));
    Edit_find->setPlaceholderText(
        QStringLiteral("найти по артикулу или названию (сканер: артикул и Enter)"));
    Grid1 = ui::named(new QTableWidget(0, ColumnCount, this), "Grid1",
                      QStringLiteral("позиции инвентаризации"));
    // The labels follow the order of enum Column; a column added there needs its label at the same
    // place here.
    Grid1->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Id"),
                                      QStringLiteral("артикул"), QStringLiteral("наименование"),
                                      QStringLiteral("по учёту"), QStringLiteral("фактически"),
                                      QStringLiteral("расхождение")});
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid1->verticalHeader()->hide();
    Grid1->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    Grid1->setColumnWidth(ColN, 40);
    Grid1->setColumnWidth(ColId, 60);
    Grid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                           | QAbstractItemView::AnyKeyPressed);
    Label_moved = ui::named(
        new QLabel(QStringLiteral("документы по этим позициям после начала инвентаризации:"), this),
        "Label_moved", QStringLiteral("документы после начала"));
    Label_moved->setWordWrap(true);
    Grid2 =
        ui::named(new QTableWidget(0, 6, this), "Grid2", QStringLiteral("документы после начала"));
    Grid2->setHorizontalHeaderLabels({QStringLiteral("документ"), QStringLiteral("Id"),
                                      QStringLiteral("дата"), QStringLiteral("артикул"),
                                      QStringLiteral("офис"), QStringLiteral("количество")});
    Grid2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid2->verticalHeader()->hide();
    Grid2->setMaximumHeight(150);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(MainMenu1);
    layout->addWidget(Label_head);
    layout->addWidget(Edit_find);
    layout->addWidget(Grid1, 1);
    layout->addWidget(Label_moved);
    layout->addWidget(Grid2);

    connect(N_refresh, &QAction::triggered, this, &TForm_invent::reload);
    // The lambdas read count_.id when the command is chosen, so they act on the count shown then.
    connect(N_preview, &QAction::triggered, this,
            [this] { printSheet(this, count_.id, reports::PrintTarget::Preview, false); });
    connect(N_print, &QAction::triggered, this,
            [this] { printSheet(this, count_.id, reports::PrintTarget::Printer, false); });
    connect(N_pdf, &QAction::triggered, this,
            [this] { printSheet(this, count_.id, reports::PrintTarget::Pdf, false); });
    connect(N_result, &QAction::triggered, this,
            [this] { printSheet(this, count_.id, reports::PrintTarget::Pdf, true); });
    connect(N_excel, &QAction::triggered, this, [this] { exportSheet(count_.id); });
    connect(N_load, &QAction::triggered, this, [this] {
        if (importSheet(count_.id))
            reload();
    });
    connect(N_post, &QAction::triggered, this, &TForm_invent::postClick);
    connect(N_cancel, &QAction::triggered, this, &TForm_invent::cancelClick);
    connect(Edit_find, &QLineEdit::textEdited, this, &TForm_invent::findTyped);
    connect(Edit_find, &QLineEdit::returnPressed, this, &TForm_invent::findEntered);
    connect(Grid1, &QTableWidget::itemChanged, this, &TForm_invent::cellChanged);
    // After the view's own handling: the quantity of a scanned line entered (or
    // left), the next scan goes to the find box again, not into the grid's cell.
    connect(Grid1->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        // The mark is dropped on the first close, so an editor opened by hand later leaves the
        // focus in the grid.
        if (scanned_) {
            scanned_ = false;
            Edit_find->setFocus();
        }
    });
}

namespace stocktaking {

void showOverModal(ui::Form* w)
{
    if (w->isVisible()) {
        w->showModeless(); // raised
        return;
    }
    const QWidgetList all = QApplication::topLevelWidgets();
    // `w` itself and hidden windows do not count: only another visible form that is modal now
    // makes `w` modal, since Qt gives a modeless window no input while an application-modal one is
    // open.
    const bool overModal = std::any_of(all.begin(), all.end(), [w](QWidget* o) {
        const auto* f = qobject_cast<ui::Form*>(o);
        return f && f != w && f->isVisible() && f->isShowingModal();
    });
    if (overModal)
        w->showModal();
    else
        w->showModeless();
}

} // namespace stocktaking

void TForm_invent::showCount(qint64 countId)
{
    // Only the Id is set here; reload reads the rest of count_ by it, so this has to come first.
    count_.id = countId;
    // clear() does not send textEdited, so no search runs over the lines of the count shown
    // before.
    Edit_find->clear();
    reload();
    showOverModal(this);
}

void TForm_invent::formShow()
{
    Edit_find->setFocus();
}

int TForm_invent::rowOfItem(qint64 item) const
{
    for (int r = 0; r < lines_.size(); ++r)
        if (lines_[r].item == item)
            return r;
    return -1;
}

// Both reads come before any widget is touched, so a failed one leaves the grid as it was.
void TForm_invent::reload()
{
    try {
        ui::Hourglass busy;
        count_ = count(count_.id);
        lines_ = lines(count_.id);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return;
    }
    setWindowTitle(count_.title());
    Label_head->setText(QStringLiteral("%1, %2, начата %3; состояние: %4; %5")
                            .arg(count_.title(), count_.place(),
                                 count_.started.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                 count_.state, count_.described));
    // Each setItem below sends itemChanged; without the flag cellChanged would take the filling
    // for typing and write the quantities back to the database.
    filling_ = true;
    const int current = Grid1->currentRow();
    Grid1->setRowCount(int(lines_.size()));
    const bool running = count_.state == kRunning;
    for (int r = 0; r < lines_.size(); ++r) {
        const Line& l = lines_[r];
        Grid1->setItem(r, ColN, cell(QString::number(r + 1), true));
        Grid1->setItem(r, ColId, cell(QString::number(l.item), true));
        Grid1->setItem(r, ColArtikul, cell(l.artikul));
        Grid1->setItem(
            r, ColName,
            cell(l.itemGone ? QStringLiteral("(номенклатура Id %1 удалена)").arg(l.item) : l.name));
        Grid1->setItem(r, ColUchet, cell(number(l.uchet), true));
        // Editable only while the count runs. A line not counted yet shows an empty cell, not 0.
        Grid1->setItem(r, ColFakt, cell(l.fakt ? number(*l.fakt) : QString(), true, running));
        showDifference(r, l);
    }
    filling_ = false;
    if (current >= 0 && current < Grid1->rowCount())
        Grid1->setCurrentCell(current, ColFakt);
    setRunning(running);
    fillMoved();
}

void TForm_invent::setRunning(bool running)
{
    // Loading, posting and cancelling change the count, so they are open only while it runs. The
    // results have their own test, because a cancelled count is not running either but has none.
    for (QAction* a : {N_load, N_post, N_cancel})
        a->setEnabled(running);
    N_result->setEnabled(count_.state == kPosted);
}

void TForm_invent::showDifference(int row, const Line& l)
{
    // With 10 on the books, 7 found shows -3 in red, 12 found shows 2, and an uncounted line shows
    // a blank cell.
    const std::optional<double> d = l.difference();
    QTableWidgetItem* c = cell(d ? number(*d) : QString(), true);
    // Short is red; a surplus or an even line stays as it is.
    if (d && *d < 0)
        c->setForeground(Qt::red);
    // reload calls this with filling_ set, cellChanged with it clear, so the former value is put
    // back; a plain false would end reload's guard after its first row.
    const bool was = filling_;
    filling_ = true;
    Grid1->setItem(row, ColDiff, c);
    filling_ = was;
}

void TForm_invent::fillMoved()
{
    QVector<Moved> moved;
    try {
        moved = movedSince(count_);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    Grid2->setRowCount(int(moved.size()));
    for (int r = 0; r < moved.size(); ++r) {
        const Moved& m = moved[r];
        Grid2->setItem(r, 0, cell(m.kind));
        Grid2->setItem(r, 1, cell(QString::number(m.id), true));
        Grid2->setItem(r, 2, cell(m.day.toString(QStringLiteral("dd.MM.yyyy"))));
        Grid2->setItem(r, 3, cell(m.artikul));
        Grid2->setItem(r, 4, cell(m.office));
        Grid2->setItem(r, 5, cell(number(m.kolvo), true));
    }
    Label_moved->setText(
        moved.isEmpty()
            ? QStringLiteral("после начала инвентаризации по этим позициям документов нет")
            : QStringLiteral("документы по этим позициям после начала инвентаризации (%1): "
                             "расхождение считается от остатка на её начало, они не теряются "
                             "и не считаются дважды")
                  .arg(moved.size()));
}

void TForm_invent::findTyped(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return;
    // Two passes: an article that begins with the text wins over a name that merely contains it,
    // wherever the two stand. For "12" the article "1204" on row 40 is chosen before the name
    // "Кабель 12 м" on row 3. Without a match the current row stays.
    int found = -1;
    for (int r = 0; r < lines_.size() && found < 0; ++r)
        if (lines_[r].artikul.startsWith(t, Qt::CaseInsensitive))
            found = r;
    for (int r = 0; r < lines_.size() && found < 0; ++r)
        if (lines_[r].name.contains(t, Qt::CaseInsensitive))
            found = r;
    if (found >= 0)
        Grid1->setCurrentCell(found, ColFakt);
}

void TForm_invent::findEntered()
{
    const QString t = Edit_find->text().trimmed();
    if (t.isEmpty())
        return;
    // A scanner types the whole article: an exact match goes first.
    int found = -1;
    for (int r = 0; r < lines_.size() && found < 0; ++r)
        if (lines_[r].artikul.compare(t, Qt::CaseInsensitive) == 0)
            found = r;
    if (found < 0) {
        findTyped(t);
        found = Grid1->currentRow();
        // findTyped returns nothing and leaves the current row alone when nothing fits, so the row
        // it ended on is tested against the text again. Otherwise Enter on an unknown article
        // would open the line selected before.
        if (found < 0
            || !(lines_[found].artikul.startsWith(t, Qt::CaseInsensitive)
                 || lines_[found].name.contains(t, Qt::CaseInsensitive))) {
            ui::dlg::showMessage(QStringLiteral("В этой инвентаризации нет позиции \"%1\"").arg(t));
            Edit_find->selectAll();
            return;
        }
    }
    Edit_find->clear();
    Grid1->setCurrentCell(found, ColFakt);
    Grid1->setFocus();
    if (count_.state == kRunning) {
        Grid1->editItem(Grid1->item(found, ColFakt));
        // Set after the editor has been opened, so that a close sent for an earlier editor does
        // not use the mark up.
        scanned_ = true;
    }
}

void TForm_invent::cellChanged(QTableWidgetItem* c)
{
    if (filling_ || c->column() != ColFakt)
        return;
    const int row = c->row();
    Line& l = lines_[row];
    std::optional<double> typed;
    // Returns the cell to the quantity kept in lines_. It works under filling_, or the setText
    // would come back here as a new entry.
    const auto putBack = [&] {
        filling_ = true;
        c->setText(l.fakt ? number(*l.fakt) : QString());
        filling_ = false;
    };
    if (!parseTyped(c->text(), &typed)) {
        ui::dlg::showError(
            QStringLiteral("\"%1\" — не количество: введите число не меньше нуля").arg(c->text()));
        putBack();
        return;
    }
    try {
        // Typed into the grid, under no menu command: the history names the column.
        const db::HistoryCommand named(windowTitle() + QStringLiteral(": фактически"));
        // Stored by the line's Id, not the item's; lines_ and the cell follow only when this did
        // not throw.
        setFakt(count_.id, l.id, typed);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        // putBack goes before reload, which replaces lines_ and the grid's items: after it neither
        // l nor c may be used. The reload is there because the write may have been refused for a
        // state changed by another copy.
        putBack();
        reload();
        return;
    }
    l.fakt = typed;
    if (typed) {
        filling_ = true;
        // The entry is shown again in the common format: "1 250,50" becomes "1250,5".
        c->setText(number(*typed));
        filling_ = false;
    }
    showDifference(row, l);
}

void TForm_invent::postClick()
{
    // This number comes from the lines as last read into the window; postCount reads them anew, so
    // entries made meanwhile in another copy are posted too.
    int uncounted = 0;
    for (const Line& l : std::as_const(lines_))
        if (!l.fakt)
            ++uncounted;
    QString question =
        QStringLiteral("Провести %1?\nКаждое расхождение станет документом: %2.")
            .arg(count_.titleToAct(),
                 count_.office.isEmpty()
                     ? QStringLiteral("приход от \"%1\" (недостача — с минусом)").arg(kSupplier)
                     : QStringLiteral("ОТЧЕТ о недостаче (излишек — с минусом)"));
    if (uncounted > 0)
        question += QStringLiteral(
                        "\nНе введено \"фактически\" у позиций: %1 — по ним ничего не проводится.")
                        .arg(uncounted);
    if (ui::dlg::ask(question, ui::dlg::Icon::Question, ui::dlg::Ok | ui::dlg::Cancel)
        != ui::dlg::Ok)
        return;
    try {
        ui::Hourglass busy;
        const Posting p = postCount(count_.id);
        reload();
        ui::dlg::showMessage(QStringLiteral("%1 проведена: записано документов %2")
                                 .arg(count_.title())
                                 .arg(p.documents));
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        // A refusal can mean that another copy has posted or cancelled the count, so the state and
        // the commands are renewed.
        reload();
    }
}

void TForm_invent::cancelClick()
{
    askAndCancel(count_.id);
}

void TForm_invent::askAndCancel(qint64 countId)
{
    // Read from the database and not taken from count_, since countId may name another count than
    // the one shown, and the question must carry that one's title.
    Count c;
    try {
        c = count(countId);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return;
    }
    if (ui::dlg::ask(
            QStringLiteral("Отменить %1? Введённое останется, но провести её будет нельзя.")
                .arg(c.titleToAct()),
            ui::dlg::Icon::Warning, ui::dlg::Ok | ui::dlg::Cancel)
        != ui::dlg::Ok)
        return;
    try {
        cancelCount(countId);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    // Reached after a refused cancelling too, so the window shows what is stored now. It is left
    // alone when it holds another count.
    if (countId == count_.id)
        reload();
}
