#include "lists/listwindow.h"

#include "platform/db/changes.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/ui/capitals.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/hourglass.h"
#include "platform/ui/listfile.h"
#include "text/filters.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QRegularExpression>

namespace lists {

namespace {

const QString kCounter = QStringLiteral("выбрано строк ");

} // namespace

ListMechanics::ListMechanics(ui::Form* window, QWidget* panel, db::Query* query, ui::DBGrid* grid,
                             ListSpec spec)
    : QObject(window), window_(window), panel_(panel), query_(query), grid_(grid),
      spec_(std::move(spec))
{
    for (const ColumnDef& c : spec_.columns)
        query_->setFieldDisplay(c.field, c.title, c.widthChars);
    QStringList order;
    for (const ColumnDef& c : spec_.columns)
        order << c.field;
    grid_->setColumnFields(order);
    grid_->setQuery(query_);
    // The first column starts where the boxes' layout starts.
    grid_->setIndicatorWidth(spec_.boxStartX);
    connect(grid_, &ui::DBGrid::titleClicked, this, &ListMechanics::titleClick);
    connect(&db::ChangeFeed::instance(), &db::ChangeFeed::changed, this, &ListMechanics::otherCopyChanged);
    grid_->installEventFilter(this);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setInterval(spec_.delayMs);
    connect(timer_, &QTimer::timeout, this, &ListMechanics::timerTick);

    for (const BoxDef& b : spec_.boxes) {
        auto* e = new QLineEdit(panel_);
        QString title;
        for (const ColumnDef& c : spec_.columns)
            if (!b.overColumn.isEmpty() && c.field.compare(b.overColumn, Qt::CaseInsensitive) == 0)
                title = c.title;
        // A generic hint says little to a screen reader; the column's title says more.
        QString access = b.hint.trimmed();
        if (access.isEmpty() || access == u"фильтр")
            access = title.isEmpty() ? access : (access.isEmpty() ? title : access + u' ' + title);
        ui::named(e, b.name, access);
        if (!b.hint.isEmpty())
            e->setToolTip(b.hint);
        if (b.capitals)
            e->setValidator(new ui::Capitals(e));
        e->setGeometry(b.geometry);
        e->setVisible(!b.hidden);
        connect(e, &QLineEdit::textChanged, this, &ListMechanics::boxChanged);
        e->installEventFilter(this);
        boxes_ << e;
    }

    if (!spec_.dateField.isEmpty()) {
        dateCheck_ = ui::named(new QCheckBox(QStringLiteral("отбор по дате"), panel_), "CheckBox1",
                               QStringLiteral("отбор по дате"));
        dateCheck_->setGeometry(spec_.dateCheckGeometry);
        dateGroup_ = ui::named(new QGroupBox(QStringLiteral("выбор по дате"), panel_), "GroupBox1",
                               QStringLiteral("выбор по дате"));
        dateGroup_->setGeometry(spec_.dateGroupGeometry);
        dateMode_ =
            ui::named(new QComboBox(dateGroup_), "ComboBox1", QStringLiteral("выбор по дате"));
        dateMode_->addItems({QStringLiteral("РАВНО"), QStringLiteral("С ..."),
                             QStringLiteral("ПО..."), QStringLiteral("С -ПО")});
        dateMode_->setCurrentIndex(0);
        date1_ = ui::named(new ui::DatePicker(spec_.dateStart1, dateGroup_), "DateTimePicker1",
                           QStringLiteral("первая дата"));
        date2_ = ui::named(new ui::DatePicker(spec_.dateStart2, dateGroup_), "DateTimePicker2",
                           QStringLiteral("вторая дата"));
        const int h = 21;
        dateMode_->setGeometry(8, 18, 80, h);
        date1_->setGeometry(94, 18, 100, h);
        date2_->setGeometry(200, 18, 100, h);
        for (QDateEdit* d : {date1_, date2_}) {
            d->setCalendarPopup(true);
            d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
            connect(d, &QDateEdit::dateChanged, this, &ListMechanics::boxChanged);
        }
        connect(dateCheck_, &QCheckBox::toggled, this, [this] {
            updateDateControls();
            boxChanged();
        });
        connect(dateMode_, &QComboBox::currentIndexChanged, this, [this] {
            updateDateControls();
            boxChanged();
        });
        dateCheck_->setChecked(false);
        updateDateControls();
    }

    counter_ = ui::named(new QLabel(panel_), "Label_recodcount", QStringLiteral("выбрано строк"));
    connect(query_, &db::Query::counted, this, [this] {
        if (showCount_)
            showCounter();
    });
    connect(query_, &db::Query::countFailed, this, [this] {
        if (query_->isActive())
            failed();
    });
}

void ListMechanics::updateDateControls()
{
    dateGroup_->setVisible(dateCheck_->isChecked());
    date2_->setVisible(dateMode_->currentIndex() == 3);
}

QLineEdit* ListMechanics::box(const QString& name) const
{
    for (QLineEdit* e : boxes_)
        if (e->objectName() == name)
            return e;
    return nullptr;
}

QList<QLineEdit*> ListMechanics::boxes() const
{
    return QList<QLineEdit*>(boxes_.begin(), boxes_.end());
}

QString buildWhere(const ListSpec& spec, const QHash<QString, QString>& inputs,
                   const DateFilterState& date)
{
    QString where = spec.whereStart;
    for (const WherePart& p : spec.where) {
        switch (p.kind) {
        case WherePart::Tail: {
            const QString state = inputs.value(p.box);
            for (const TailCase& c : p.cases)
                if (c.when == state) {
                    where += c.condition;
                    break;
                }
            break;
        }
        case WherePart::Date:
            if (date.on && !spec.dateField.isEmpty())
                where += AddDateFilter(spec.dateField, date.mode, date.date1, date.date2);
            break;
        case WherePart::Box: {
            const BoxDef* def = nullptr;
            for (const BoxDef& b : spec.boxes)
                if (p.box == QLatin1String(b.name))
                    def = &b;
            if (!def)
                break;
            const QString text = inputs.value(p.box);
            switch (def->kind) {
            case BoxKind::Number:
                where += AddNumberFilter(def->field, text);
                break;
            case BoxKind::UpperLike:
                where += AddUpperLikeFilter(def->field, text);
                break;
            case BoxKind::Like:
                where += AddLikeFilter(def->field, text);
                break;
            }
            break;
        }
        }
    }
    return where;
}

void ListMechanics::setInput(const QString& name, std::function<QString()> read)
{
    inputs_.insert(name, std::move(read));
}

QHash<QString, QString> ListMechanics::inputs() const
{
    QHash<QString, QString> in;
    for (const QLineEdit* e : boxes_)
        in.insert(e->objectName(), e->text());
    for (auto i = inputs_.cbegin(); i != inputs_.cend(); ++i)
        if (i.value())
            in.insert(i.key(), i.value()());
    return in;
}

DateFilterState ListMechanics::dateState() const
{
    if (!dateCheck_)
        return {};
    return {dateCheck_->isChecked(), dateMode_->currentIndex(), date1_->date(), date2_->date()};
}

QString ListMechanics::BuildFilterClause() const
{
    return buildWhere(spec_, inputs(), dateState());
}

QStringList ListMechanics::statementLines() const
{
    QStringList lines = spec_.head;
    lines << BuildFilterClause() << QStringLiteral(" ") << sort_ << QStringLiteral(" ");
    return lines;
}

bool ListMechanics::mayRefreshNow() const
{
    // Never under an editor or a question of its own, nor ahead of the typing timer.
    QWidget* modal = QApplication::activeModalWidget();
    return window_->isVisible() && (!modal || modal == window_) && !timer_->isActive();
}

void ListMechanics::otherCopyChanged(const QStringList& tables)
{
    if (!query_ || !query_->isActive())
        return; // nothing shown yet: the first refresh reads it all
    const QString text = query_->sqlText();
    bool reads = false;
    for (const QString& t : tables)
        reads = reads
                || text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(t)),
                                                    QRegularExpression::CaseInsensitiveOption));
    if (!reads)
        return;
    if (!mayRefreshNow()) {
        stale_ = true;
        return;
    }
    refreshKeepingRow();
}

bool ListMechanics::refreshKeepingRow()
{
    const int row = query_->isActive() ? query_->recNo() : -1;
    const int idCol = query_->isActive() ? query_->fieldIndex(QStringLiteral("id")) : -1;
    const QVariant id = row >= 0 && idCol >= 0 ? query_->value(idCol) : QVariant();
    if (!refresh())
        return false;
    if (row < 0)
        return true;
    // Rows added or deleted by others shift the row a little: it is looked for near
    // its old place, never by reading the whole list. A read failing now (the
    // connection went) leaves the list on its first row: the grid says why.
    try {
        return findRow(row, idCol, id);
    } catch (const db::Error&) {
        return true;
    }
}

bool ListMechanics::findRow(int row, int idCol, const QVariant& id)
{
    if (id.isValid()) {
        for (int d = 0; d <= 200; ++d) {
            for (int r : {row - d, row + d}) {
                if (r < 0 || (d == 0 && r != row))
                    continue;
                const QVariant v = query_->valueAt(r, idCol);
                if (!v.isValid())
                    continue;
                if (v.toLongLong() == id.toLongLong()) {
                    query_->moveTo(r);
                    return true;
                }
            }
        }
    }
    if (!query_->moveTo(row))
        query_->last();
    return true;
}

bool ListMechanics::refresh()
{
    stale_ = false;
    db::ChangeFeed::instance().start();
    firstOpenPending_ = false;
    showCount_ = false;
    query_->close();
    query_->clearSql();
    query_->setSql(statementLines());
    try {
        ui::Hourglass wait;
        query_->open();
        // The first screen shows now; the count follows off this thread.
        query_->startCount();
    } catch (const db::Error& e) {
        failed(&e);
        return false;
    }
    applyWidthFile();
    layoutBoxes();
    showCount_ = true;
    showCounter();
    ++refreshes_;
    // A connection the refresh had to open again is told.
    ui::tellNotices();
    emit refreshed(true);
    return true;
}

void ListMechanics::showCounter()
{
    const int rows = query_->knownCount();
    counter_->setText(rows >= 0 ? kCounter + QString::number(rows) : kCounter);
}

void ListMechanics::failed(const db::Error* why)
{
    showCount_ = false;
    query_->close(); // the grid stays empty until a later refresh succeeds
    ui::dlg::showMessage(why ? ui::sqlFailure(query_->sqlText(), *why) : query_->sqlText());
    if (spec_.writeSqlErr) {
        QString error;
        if (!ui::writeListFile(QStringLiteral("SQL.err"), query_->sql(), &error))
            ui::dlg::showError(QStringLiteral("Не удалось записать файл \"SQL.err\": ") + error);
    }
    if (spec_.stopTimerOnFailure)
        timer_->stop();
    emit refreshed(false);
}

void ListMechanics::openWhenShown(const QStringList& statement)
{
    query_->setSql(statement);
    firstOpenPending_ = true;
    window_->installEventFilter(this);
}

void ListMechanics::openFirst()
{
    if (!firstOpenPending_)
        return;
    firstOpenPending_ = false;
    try {
        query_->open();
        query_->startCount();
    } catch (const db::Error& e) {
        query_->close();
        ui::dlg::showMessage(ui::sqlFailure(query_->sqlText(), e));
    }
}

void ListMechanics::applyWidthFile()
{
    if (!ui::columnWidthsKept(spec_.widthFile)) {
        // An empty file marks the place; a failure to create it changes nothing.
        if (spec_.createMissingWidthFile)
            ui::writeColumnWidths(spec_.widthFile, {});
        return;
    }
    QStringList lines;
    if (!ui::readColumnWidths(spec_.widthFile, &lines))
        return;
    const int n = std::min<int>(grid_->columnCount(), lines.size());
    for (int c = 0; c < n; ++c) {
        bool ok = false;
        const int px = lines.at(c).trimmed().toInt(&ok);
        if (ok && px >= 0)
            grid_->setColumnWidthPx(c, px);
    }
}

void ListMechanics::layoutBoxes()
{
    int x = spec_.boxStartX;
    for (int c = 0; c < grid_->columnCount(); ++c) {
        const QString field = grid_->columnFieldName(c);
        const int w = grid_->columnWidthPx(c);
        bool placed = false;
        for (int i = 0; i < spec_.boxes.size(); ++i) {
            const BoxDef& b = spec_.boxes.at(i);
            if (b.overColumn.isEmpty() || b.overColumn.compare(field, Qt::CaseInsensitive) != 0)
                continue;
            QLineEdit* e = boxes_.at(i);
            e->setGeometry(x, e->y(), w, e->height());
            placed = true;
        }
        if (placed)
            x += w;
    }
}

void ListMechanics::boxChanged()
{
    timer_->stop();
    timer_->start();
}

void ListMechanics::timerTick()
{
    timer_->stop();
    refresh();
}

void ListMechanics::setDelay(int ms)
{
    timer_->setInterval(ms);
}

void ListMechanics::titleClick(int col)
{
    const int f = grid_->columnField(col);
    if (f < 0 || !query_->isActive())
        return;
    const db::QueryField& field = query_->field(f);
    if (field.type != db::FieldType::Memo) {
        // The field as the window's select list spells it.
        QString name = field.name;
        for (const ColumnDef& c : spec_.columns)
            if (c.field.compare(name, Qt::CaseInsensitive) == 0)
                name = c.field;
        const QString asc = QStringLiteral(" order by ") + name;
        if (sort_ == asc) {
            sort_ = asc + QStringLiteral(" desc ");
            desc_ = true;
        } else {
            sort_ = asc;
            desc_ = false;
        }
        sortField_ = name;
        sortCol_ = col;
    }
    if (!refresh())
        return;
    markSortTitle();
}

void ListMechanics::markSortTitle()
{
    // A notes title sorts nothing; the title of the sort in force is marked instead.
    for (int c = 0; c < grid_->columnCount(); ++c) {
        if (!sortField_.isEmpty()
            && grid_->columnFieldName(c).compare(sortField_, Qt::CaseInsensitive) == 0) {
            grid_->markTitle(c, true, desc_);
            return;
        }
    }
}

bool ListMechanics::saveWidths()
{
    openFirst();
    // A list closed by a failed statement has no columns: the saved widths stay.
    if (!query_->isActive()) {
        refresh();
        return true;
    }
    QStringList lines;
    for (int c = 0; c < grid_->columnCount(); ++c)
        lines << QString::number(grid_->columnWidthPx(c));
    QString error;
    if (!ui::writeColumnWidths(spec_.widthFile, lines, &error)) {
        ui::dlg::showError(
            QStringLiteral("Не удалось записать файл \"%1\": %2").arg(spec_.widthFile, error));
        return false;
    }
    refresh();
    return true;
}

void ListMechanics::showSql() const
{
    ui::dlg::showMessage(query_->sqlText());
}

void ListMechanics::clearBoxes()
{
    for (QLineEdit* e : boxes_)
        e->clear();
}

QAction* ListMechanics::addItem(QMenu* menu, const char* name, const QString& caption,
                                const QKeySequence& shortcut, std::function<void()> handler)
{
    QAction* a = ui::action(menu, name, caption, shortcut);
    if (handler)
        QObject::connect(a, &QAction::triggered, a, [h = std::move(handler)] { h(); });
    return a;
}

bool ListMechanics::isWindowShortcut(const QKeySequence& key) const
{
    for (const QAction* a : window_->findChildren<QAction*>())
        if (a->isEnabled() && !a->shortcut().isEmpty() && a->shortcut() == key)
            return true;
    return false;
}

bool ListMechanics::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        if (event->type() == QEvent::Show)
            openFirst();
        // Back on top after a window of its own: what others changed meanwhile.
        if (event->type() == QEvent::WindowActivate && stale_ && mayRefreshNow())
            refreshKeepingRow();
        return false;
    }
    auto* e = qobject_cast<QLineEdit*>(watched);
    if (event->type() == QEvent::ShortcutOverride) {
        // The window's menu shortcuts win over the boxes' own keys (Shift+Del is
        // "cut" in a text box), as menu shortcuts did on the original platform.
        auto* ke = static_cast<QKeyEvent*>(event);
        if (isWindowShortcut(QKeySequence(ke->keyCombination()))) {
            ke->ignore();
            return true;
        }
        return false;
    }
    if (!e || event->type() != QEvent::KeyPress)
        return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    const QString name = e->objectName();
    if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter)
        && !(ke->modifiers() & ~Qt::KeypadModifier)) {
        const int i = spec_.enterChain.indexOf(name);
        if (i >= 0 && i + 1 < spec_.enterChain.size()) {
            if (QLineEdit* next = box(spec_.enterChain.at(i + 1)))
                next->setFocus(Qt::TabFocusReason);
            return true;
        }
        return false;
    }
    if (ke->key() == Qt::Key_Down && ke->modifiers() == Qt::NoModifier
        && spec_.downToGrid.contains(name)) {
        grid_->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

} // namespace lists
