#include "platform/ui/dbgrid.h"

#include "platform/db/error.h"
#include "platform/ui/accessible.h"
#include "platform/ui/dialogs.h"

#include <QAbstractTableModel>
#include <QBitArray>
#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyleOption>

#include <algorithm>
#include <climits>
#include <utility>

namespace ui {

// Rows come from the query on demand: the view asks only for what it paints, and
// the query keeps a bounded cache of pages.
class Model : public QAbstractTableModel {
public:
    explicit Model(QObject* parent) : QAbstractTableModel(parent) {}

    void setQuery(db::Query* q)
    {
        query_ = q;
        reload();
    }
    void setOrder(const QStringList& names) { order_ = names; }

    // The query's field shown in a grid column.
    int field(int col) const { return col >= 0 && col < map_.size() ? map_.at(col) : -1; }

    // A fresh look at the query: its columns, its row count, plain titles.
    // A read of the list failed (the connection went): said once, after the paint or
    // the key that asked, and the grid shows what it has.
    void failed(const db::Error& e) const
    {
        if (told_)
            return;
        told_ = true;
        QMetaObject::invokeMethod(
            const_cast<Model*>(this), [text = e.message()] { dlg::showMessage(text); }, Qt::QueuedConnection);
    }

    void reload()
    {
        told_ = false;
        beginResetModel();
        rows_ = 0;
        cols_ = 0;
        map_.clear();
        markCol_ = -1;
        markBold_ = markBlue_ = false;
        if (query_ && query_->isActive()) {
            if (order_.isEmpty()) {
                for (int i = 0; i < query_->fieldCount(); ++i)
                    map_ << i;
            } else {
                for (const QString& name : order_)
                    if (const int i = query_->fieldIndex(name); i >= 0)
                        map_ << i;
            }
            cols_ = map_.size();
            // The rows read so far show at once; the rest follow with the count.
            try {
                query_->startCount();
                rows_ = shownRows();
            } catch (const db::Error&) {
                rows_ = 0; // the count failed after the open; the grid stays empty
            }
        }
        endResetModel();
    }

    int shownRows() const
    {
        const int known = query_->knownCount();
        return known >= 0 ? known : query_->rowsRead();
    }

    // More rows are known (read on, or counted).
    void grow()
    {
        if (!query_ || !query_->isActive())
            return;
        const int n = shownRows();
        if (n > rows_) {
            beginInsertRows({}, rows_, n - 1);
            rows_ = n;
            endInsertRows();
        } else if (n < rows_) {
            beginRemoveRows({}, n, rows_ - 1);
            rows_ = n;
            endRemoveRows();
        }
    }

    bool canFetchMore(const QModelIndex& parent) const override
    {
        return !parent.isValid() && query_ && query_->canReadMore();
    }

    void fetchMore(const QModelIndex& parent) override
    {
        if (parent.isValid() || !query_)
            return;
        try {
            query_->readMore();
        } catch (const db::Error& e) {
            failed(e);
        }
        grow();
    }

    void mark(int col, bool bold, bool blue)
    {
        const int old = markCol_;
        markCol_ = col;
        markBold_ = bold;
        markBlue_ = blue;
        if (old >= 0 && old < cols_)
            emit headerDataChanged(Qt::Horizontal, old, old);
        if (col >= 0 && col < cols_)
            emit headerDataChanged(Qt::Horizontal, col, col);
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : cols_;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        try {
            return cell(index, role);
        } catch (const db::Error& e) {
            failed(e);
            return {};
        }
    }

    QVariant cell(const QModelIndex& index, int role) const
    {
        if (!index.isValid() || !query_ || !query_->isActive() || index.column() >= cols_)
            return {};
        const int f = map_.at(index.column());
        const db::FieldType type = query_->field(f).type;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            if (type == db::FieldType::Memo) {
                // The text itself is shown by the window's notes box.
                const QVariant v = query_->valueAt(index.row(), f);
                return v.isNull() || v.toString().isEmpty() ? QStringLiteral("(memo)")
                                                            : QStringLiteral("(MEMO)");
            }
            return query_->textAt(index.row(), f);
        case Qt::TextAlignmentRole:
            if (isNumeric(type))
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || !query_ || section < 0 || section >= cols_)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return query_->field(map_.at(section)).displayLabel;
        case Qt::FontRole:
            if (section == markCol_ && markBold_) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        case Qt::ForegroundRole:
            if (section == markCol_ && markBlue_)
                return QBrush(Qt::blue);
            return {};
        default:
            return {};
        }
    }

    bool titleBold(int col) const { return col == markCol_ && markBold_; }
    bool titleBlue(int col) const { return col == markCol_ && markBlue_; }

private:
    static bool isNumeric(db::FieldType t)
    {
        return t == db::FieldType::Float || t == db::FieldType::Integer
               || t == db::FieldType::AutoInc;
    }

    QPointer<db::Query> query_;
    QStringList order_;
    QVector<int> map_;
    int rows_ = 0;
    int cols_ = 0;
    int markCol_ = -1;
    bool markBold_ = false;
    bool markBlue_ = false;
    mutable bool told_ = false;
};

// The indicator column. A stock vertical header keeps an item per row, and a count of
// millions of rows cost a tenth of a second there; this one has no sections (an empty
// model of its own) and paints a header cell for each row in sight as the stock
// header would, the current and marked rows sunken. A press on it chooses the row.
class RowHeader : public QHeaderView {
public:
    explicit RowHeader(DBGrid* grid) : QHeaderView(Qt::Vertical, grid), grid_(grid)
    {
        setModel(new QStringListModel(this));
        setSectionsClickable(true);
        setHighlightSections(true);
    }

    int rowHeight() const { return std::max(1, defaultSectionSize()); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        const int rows = grid_->rowCountNow();
        if (rows == 0)
            return;
        QPainter painter(viewport());
        const QRect area = e->rect();
        const int top = grid_->rowAt(area.top());
        int bottom = grid_->rowAt(area.bottom());
        if (bottom < 0)
            bottom = rows - 1;
        const int h = rowHeight();
        int lastY = -1;
        if (top >= 0) {
            for (int r = top; r <= bottom; ++r)
                paintRow(&painter, QRect(0, grid_->rowViewportPosition(r), viewport()->width(), h),
                         r, rows);
            lastY = grid_->rowViewportPosition(bottom) + h - 1;
        }
        if (lastY < area.bottom()) {
            QStyleOption opt;
            opt.initFrom(this);
            opt.state &= ~QStyle::State_Horizontal;
            opt.rect = QRect(0, lastY + 1, viewport()->width(), area.bottom() - lastY);
            style()->drawControl(QStyle::CE_HeaderEmptyArea, &opt, &painter, this);
        }
    }

    bool viewportEvent(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            setHover(grid_->rowAt(static_cast<QHoverEvent*>(e)->position().toPoint().y()));
            break;
        case QEvent::HoverLeave:
            setHover(-1);
            break;
        default:
            break;
        }
        return QHeaderView::viewportEvent(e);
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        e->accept();
        if (e->button() != Qt::LeftButton)
            return;
        const int row = grid_->rowAt(e->position().toPoint().y());
        if (row < 0)
            return;
        pressed_ = row;
        choose(row, true);
        viewport()->update();
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        e->accept();
        if (pressed_ < 0 || !(e->buttons() & Qt::LeftButton))
            return;
        const int row = grid_->rowAt(e->position().toPoint().y());
        if (row < 0 || row == pressed_)
            return;
        pressed_ = row;
        choose(row, false);
        viewport()->update();
    }

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        e->accept();
        pressed_ = -1;
        viewport()->update();
    }

    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }

private:
    void setHover(int row)
    {
        if (row != hover_) {
            hover_ = row;
            viewport()->update();
        }
    }

    void paintRow(QPainter* painter, const QRect& rect, int row, int rows) const
    {
        QStyleOptionHeaderV2 opt;
        initStyleOption(&opt);
        QItemSelectionModel* sel = grid_->selectionModel();
        QStyle::State state = QStyle::State_None;
        if (window()->isActiveWindow())
            state |= QStyle::State_Active;
        if (row == hover_)
            state |= QStyle::State_MouseOver;
        if (row == pressed_) {
            state |= QStyle::State_Sunken;
        } else if (sel) {
            if (sel->rowIntersectsSelection(row))
                state |= QStyle::State_On;
            if (sel->isRowSelected(row))
                state |= QStyle::State_Sunken;
        }
        opt.state |= state;
        opt.section = row;
        opt.textAlignment = defaultAlignment();
        opt.iconAlignment = Qt::AlignVCenter;
        opt.orientation = Qt::Vertical;
        if (rows == 1)
            opt.position = QStyleOptionHeader::OnlyOneSection;
        else if (row == 0)
            opt.position = QStyleOptionHeader::Beginning;
        else if (row == rows - 1)
            opt.position = QStyleOptionHeader::End;
        else
            opt.position = QStyleOptionHeader::Middle;
        const bool before = sel && row > 0 && sel->isRowSelected(row - 1);
        const bool after = sel && row + 1 < rows && sel->isRowSelected(row + 1);
        opt.selectedPosition = before && after ? QStyleOptionHeader::NextAndPreviousAreSelected
                               : before        ? QStyleOptionHeader::PreviousIsSelected
                               : after         ? QStyleOptionHeader::NextIsSelected
                                               : QStyleOptionHeader::NotAdjacent;
        opt.rect = rect;
        style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    }

    // As a press and a drag on the stock header: the row becomes current and is
    // marked; Ctrl and Shift mark as in the grid where several rows may be marked.
    void choose(int row, bool anchor)
    {
        QItemSelectionModel* sel = grid_->selectionModel();
        const int col = std::max(0, grid_->horizontalHeader()->logicalIndexAt(0));
        const QModelIndex idx = grid_->model()->index(row, col);
        if (!sel || !idx.isValid())
            return;
        QItemSelectionModel::SelectionFlags cmd = grid_->selectionCommand(idx);
        const bool single = grid_->selectionMode() == QAbstractItemView::SingleSelection;
        sel->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        if ((anchor && !(cmd & QItemSelectionModel::Current)) || single || anchor_ < 0)
            anchor_ = row;
        if (!single && cmd.testFlag(QItemSelectionModel::Toggle)) {
            if (anchor)
                toggle_ = sel->isRowSelected(row) ? QItemSelectionModel::Deselect
                                                  : QItemSelectionModel::Select;
            cmd &= ~QItemSelectionModel::Toggle;
            cmd |= toggle_;
            if (!anchor)
                cmd |= QItemSelectionModel::Current;
        }
        const QModelIndex upper = grid_->model()->index(std::min(anchor_, row), col);
        const QModelIndex lower = grid_->model()->index(std::max(anchor_, row), col);
        sel->select(QItemSelection(upper, lower), cmd | QItemSelectionModel::Rows);
    }

    DBGrid* grid_;
    int pressed_ = -1;
    int hover_ = -1;
    int anchor_ = -1;
    QItemSelectionModel::SelectionFlag toggle_ = QItemSelectionModel::Select;
};

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), model_(new Model(this))
{
    setModel(model_);
    // After the model: the header keeps its own empty one.
    rows_ = new RowHeader(this);
    setVerticalHeader(rows_);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, signal, this, &DBGrid::rowsChanged);
    connect(model_, &QAbstractItemModel::modelReset, this, &DBGrid::rowsChanged);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, rows_->viewport(),
            qOverload<>(&QWidget::update));
    connect(selectionModel(), &QItemSelectionModel::currentChanged, rows_->viewport(),
            qOverload<>(&QWidget::update));
    currentFollowsSelection(this);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);

    QHeaderView* h = horizontalHeader();
    h->setSectionsClickable(true);
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(false);
    h->setMinimumSectionSize(4);
    connect(h, &QHeaderView::sectionClicked, this, &DBGrid::titleClicked);

    QHeaderView* v = verticalHeader();
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setDefaultSectionSize(fontMetrics().height() + 4);
    v->hide();

    // A row chosen since a move to the end keeps the user there.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { end_ = {}; });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        const QScrollBar* sb = verticalScrollBar();
        const bool toEnd = action == QAbstractSlider::SliderToMaximum
                           || (action == QAbstractSlider::SliderMove && sb->isSliderDown());
        end_.scroll = toEnd && sb->sliderPosition() >= sb->maximum() && countPending();
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& cur) {
                if (syncing_ || !query_ || !cur.isValid())
                    return;
                if (cur.row() == query_->recNo())
                    return;
                syncing_ = true;
                try {
                    query_->moveTo(cur.row());
                } catch (const db::Error& e) {
                    model_->failed(e);
                }
                syncing_ = false;
            });
}

void DBGrid::setQuery(db::Query* query)
{
    if (query_)
        disconnect(query_, nullptr, this, nullptr);
    query_ = query;
    if (query) {
        connect(query, &db::Query::opened, this, &DBGrid::queryOpened);
        connect(query, &db::Query::closed, this, [this] {
            end_ = {};
            model_->reload();
        });
        connect(query, &db::Query::currentChanged, this, &DBGrid::followQuery);
        connect(query, &db::Query::counted, this, &DBGrid::countArrived);
    }
    model_->setQuery(query);
    if (query && query->isActive())
        queryOpened();
}

void DBGrid::queryOpened()
{
    end_ = {};
    model_->reload();
    for (int c = 0; c < model_->columnCount(); ++c) {
        const db::QueryField& f = query_->field(model_->field(c));
        int chars = f.displayWidth;
        if (chars <= 0)
            chars = std::max<int>(10, f.displayLabel.size());
        const int title = horizontalHeader()->fontMetrics().horizontalAdvance(f.displayLabel) + 8;
        setColumnWidth(c, std::max(defaultWidthPx(chars), title));
    }
    followQuery(query_->recNo());
}

bool DBGrid::countPending() const
{
    return query_ && query_->isActive() && query_->knownCount() < 0;
}

void DBGrid::countArrived()
{
    model_->grow();
    const EndWanted want = std::exchange(end_, {});
    if (want.key && currentIndex().row() == want.row) {
        // As the key would have moved with the count known, selection included.
        QKeyEvent again(QEvent::KeyPress, Qt::Key_End, want.modifiers);
        QTableView::keyPressEvent(&again);
    } else if (want.scroll) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void DBGrid::followQuery(int row)
{
    if (syncing_)
        return;
    syncing_ = true;
    if (row >= 0 && row < model_->rowCount()) {
        const int col = std::max(currentIndex().column(), 0);
        const QModelIndex idx = model_->index(row, std::min(col, model_->columnCount() - 1));
        setCurrentIndex(idx);
        scrollTo(idx);
    } else {
        selectionModel()->clearCurrentIndex();
        clearSelection();
    }
    syncing_ = false;
}

void DBGrid::setColumnFields(const QStringList& fields)
{
    model_->setOrder(fields);
    if (query_ && query_->isActive())
        queryOpened();
}

void DBGrid::setIndicatorWidth(int px)
{
    const int w = px - frameWidth();
    if (w <= 0) {
        verticalHeader()->hide();
        return;
    }
    verticalHeader()->setFixedWidth(w);
    verticalHeader()->show();
}

void DBGrid::setMultiSelect(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection
                        : QAbstractItemView::SingleSelection);
}

QVector<int> DBGrid::selectedRows() const
{
    QVector<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty() && currentIndex().isValid())
        rows << currentIndex().row();
    return rows;
}

int DBGrid::columnField(int col) const
{
    return model_->field(col);
}

QString DBGrid::columnFieldName(int col) const
{
    const int f = model_->field(col);
    return f >= 0 && query_ ? query_->fieldName(f) : QString();
}

int DBGrid::columnCount() const
{
    return model_->columnCount();
}

int DBGrid::columnWidthPx(int col) const
{
    return columnWidth(col);
}

void DBGrid::setColumnWidthPx(int col, int px)
{
    if (col >= 0 && col < model_->columnCount() && px >= 0)
        setColumnWidth(col, px);
}

int DBGrid::defaultWidthPx(int chars) const
{
    return chars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4;
}

void DBGrid::markTitle(int col, bool bold, bool blue)
{
    model_->mark(col, bold, blue);
}

bool DBGrid::titleBold(int col) const
{
    return model_->titleBold(col);
}

bool DBGrid::titleBlue(int col) const
{
    return model_->titleBlue(col);
}

QString DBGrid::title(int col) const
{
    return model_->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
}

QString DBGrid::cellText(int row, int col) const
{
    return model_->data(model_->index(row, col), Qt::DisplayRole).toString();
}

void DBGrid::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        && !(e->modifiers() & ~Qt::KeypadModifier)) {
        e->accept();
        emit enterPressed();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        break;
    default:
        end_ = {};
    }
    const bool toEnd = e->key() == Qt::Key_End && (e->modifiers() & Qt::ControlModifier) && countPending();
    QTableView::keyPressEvent(e);
    if (toEnd && currentIndex().isValid())
        end_ = {true, e->modifiers(), currentIndex().row(), false};
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QModelIndex idx = indexAt(e->position().toPoint());
    QTableView::mouseDoubleClickEvent(e);
    if (idx.isValid() && e->button() == Qt::LeftButton)
        emit rowDoubleClicked();
}

// Row geometry. QTableView asks its vertical header for these; here every row has the
// header's default height and row r lies at r * height - offset_.

int DBGrid::rowCountNow() const
{
    return model_->rowCount();
}

int DBGrid::rowPx() const
{
    return rows_ ? rows_->rowHeight() : 1;
}

int DBGrid::rowHeight(int row) const
{
    return row >= 0 && row < rowCountNow() ? rowPx() : 0;
}

int DBGrid::rowAt(int y) const
{
    const qint64 at = qint64(y) + offset_;
    if (at < 0)
        return -1;
    const qint64 row = at / rowPx();
    return row < rowCountNow() ? int(row) : -1;
}

int DBGrid::rowViewportPosition(int row) const
{
    if (row < 0 || row >= rowCountNow())
        return -1;
    return int(qint64(row) * rowPx() - offset_);
}

int DBGrid::verticalOffset() const
{
    return offset_;
}

int DBGrid::wantedOffset() const
{
    // As the stock header: a scroll bar at its end puts the last row at the bottom.
    const QScrollBar* sb = verticalScrollBar();
    const qint64 h = rowPx();
    const qint64 length = qint64(rowCountNow()) * h;
    qint64 off = 0;
    if (sb->maximum() > 0 && sb->value() == sb->maximum())
        off = length - viewport()->height();
    else if (sb->value() < rowCountNow())
        off = qint64(sb->value()) * h;
    else
        return offset_;
    return int(std::clamp<qint64>(off, 0, std::max<qint64>(0, length)));
}

void DBGrid::syncOffset()
{
    const int want = wantedOffset();
    if (want == offset_)
        return;
    const int dy = offset_ - want;
    offset_ = want;
    if (std::abs(dy) < viewport()->height())
        viewport()->scroll(0, dy);
    else
        viewport()->update();
    if (rows_)
        rows_->viewport()->update();
}

void DBGrid::rowsChanged()
{
    updateGeometries();
    viewport()->update();
    if (rows_)
        rows_->viewport()->update();
}

void DBGrid::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dy);
    if (dx)
        QTableView::scrollContentsBy(dx, 0);
    if (!inGeometries_)
        syncOffset();
}

void DBGrid::verticalScrollbarValueChanged(int value)
{
    // The table view's own layout passes the scroll bar through 0 on its way.
    if (!inGeometries_)
        QTableView::verticalScrollbarValueChanged(value);
}

void DBGrid::updateGeometries()
{
    if (!rows_) { // still in the constructor
        QTableView::updateGeometries();
        return;
    }
    if (inGeometries_)
        return;
    inGeometries_ = true;
    QScrollBar* sb = verticalScrollBar();
    const int keep = sb->value();
    QTableView::updateGeometries(); // headers, corner, columns; it sees no rows
    const qint64 h = rowPx();
    const qint64 rows = rowCountNow();
    QSize vsize = viewport()->size();
    const QSize max = maximumViewportSize();
    if (max.width() >= horizontalHeader()->length() && max.height() >= rows * h)
        vsize = max;
    const int inView = int(std::max<qint64>(1, std::min<qint64>(rows, vsize.height() / h)));
    sb->setRange(0, int(rows) - inView);
    sb->setPageStep(inView);
    sb->setSingleStep(1);
    sb->setValue(keep);
    inGeometries_ = false;
    syncOffset();
}

QModelIndex DBGrid::indexAt(const QPoint& p) const
{
    const int r = rowAt(p.y());
    const int c = columnAt(p.x());
    return r >= 0 && c >= 0 ? model_->index(r, c) : QModelIndex();
}

QRect DBGrid::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model_ || isIndexHidden(index))
        return {};
    const int grid = showGrid() ? 1 : 0;
    return QRect(columnViewportPosition(index.column()), rowViewportPosition(index.row()),
                 columnWidth(index.column()) - grid, rowPx() - grid);
}

bool DBGrid::isIndexHidden(const QModelIndex& index) const
{
    return isColumnHidden(index.column());
}

void DBGrid::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model_ || isIndexHidden(index))
        return;
    QHeaderView* hh = horizontalHeader();
    // Across, as the table view does it.
    const int viewportWidth = viewport()->width();
    const int horizontalPosition = hh->sectionPosition(index.column());
    int horizontalIndex = hh->visualIndex(index.column());
    const int cellWidth = hh->sectionSize(index.column());
    const bool atLeft = horizontalPosition - hh->offset() < 0;
    const bool atRight = horizontalPosition - hh->offset() + cellWidth > viewportWidth;
    if (horizontalScrollMode() == ScrollPerItem) {
        if (hint == PositionAtCenter || atRight) {
            const int w = hint == PositionAtCenter ? viewportWidth / 2 : viewportWidth;
            int x = cellWidth;
            while (horizontalIndex > 0) {
                x += columnWidth(hh->logicalIndex(horizontalIndex - 1));
                if (x > w)
                    break;
                --horizontalIndex;
            }
        }
        if (atRight || hint == PositionAtCenter || atLeft)
            horizontalScrollBar()->setValue(horizontalIndex);
    } else if (hint == PositionAtCenter) {
        horizontalScrollBar()->setValue(horizontalPosition - (viewportWidth - cellWidth) / 2);
    } else if (atLeft) {
        horizontalScrollBar()->setValue(horizontalPosition);
    } else if (atRight) {
        horizontalScrollBar()->setValue(horizontalPosition - viewportWidth + cellWidth);
    }

    // Down, by whole rows.
    const int viewportHeight = viewport()->height();
    const int h = rowPx();
    const qint64 top = qint64(index.row()) * h - offset_;
    if (top < 0 || h > viewportHeight) {
        if (hint == EnsureVisible)
            hint = PositionAtTop;
    } else if (top + h > viewportHeight) {
        if (hint == EnsureVisible)
            hint = PositionAtBottom;
    }
    int first = index.row();
    if (hint == PositionAtBottom || hint == PositionAtCenter) {
        const int room = hint == PositionAtCenter ? viewportHeight / 2 : viewportHeight;
        first -= std::min(first, std::max(0, room / h - 1));
    }
    if (hint != EnsureVisible)
        verticalScrollBar()->setValue(first);
    update(index);
}

QModelIndex DBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const int bottom = rowCountNow() - 1;
    QHeaderView* hh = horizontalHeader();
    int right = model_->columnCount() - 1;
    while (right >= 0 && isColumnHidden(hh->logicalIndex(right)))
        --right;
    if (bottom < 0 || right < 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        int column = 0;
        while (column < right && isColumnHidden(hh->logicalIndex(column)))
            ++column;
        return model_->index(0, hh->logicalIndex(column));
    }
    int row = std::min(current.row(), bottom);
    int column = std::min(hh->visualIndex(current.column()), right);
    const auto visibleColumn = [&](int from, int step) {
        for (int c = from; c >= 0 && c <= right; c += step)
            if (!isColumnHidden(hh->logicalIndex(c)))
                return c;
        return -1;
    };
    if (isRightToLeft()) {
        if (action == MoveLeft)
            action = MoveRight;
        else if (action == MoveRight)
            action = MoveLeft;
    }
    switch (action) {
    case MoveUp:
        row = std::max(0, row - 1);
        break;
    case MoveDown:
        row = std::min(bottom, row + 1);
        break;
    case MoveLeft:
        if (const int c = visibleColumn(column - 1, -1); c >= 0)
            column = c;
        break;
    case MoveRight:
        if (const int c = visibleColumn(column + 1, 1); c >= 0)
            column = c;
        break;
    case MovePrevious:
        if (const int c = visibleColumn(column - 1, -1); c >= 0) {
            column = c;
        } else if (row > 0) {
            --row;
            column = visibleColumn(right, -1);
        }
        break;
    case MoveNext:
        if (const int c = visibleColumn(column + 1, 1); c >= 0) {
            column = c;
        } else if (row < bottom) {
            ++row;
            column = visibleColumn(0, 1);
        }
        break;
    case MoveHome:
        column = visibleColumn(0, 1);
        if (modifiers & Qt::ControlModifier)
            row = 0;
        break;
    case MoveEnd:
        column = visibleColumn(right, -1);
        if (modifiers & Qt::ControlModifier)
            row = bottom;
        break;
    case MovePageUp: {
        const int r = rowAt(visualRect(current).bottom() - viewport()->height());
        return model_->index(r < 0 ? 0 : r, current.column());
    }
    case MovePageDown: {
        const int r = rowAt(visualRect(current).top() + viewport()->height());
        return model_->index(r < 0 ? bottom : r, current.column());
    }
    }
    return model_->index(row, hh->logicalIndex(column));
}

void DBGrid::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect r = rect.normalized();
    const QModelIndex tl = indexAt(isRightToLeft() ? r.topRight() : r.topLeft());
    const QModelIndex br = indexAt(isRightToLeft() ? r.bottomLeft() : r.bottomRight());
    if (!selectionModel() || !tl.isValid() || !br.isValid())
        return;
    selectionModel()->select(QItemSelection(tl, br), command);
}

QRegion DBGrid::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const QRect view = viewport()->rect();
    const int first = std::max(0, rowAt(0));
    const int last = rowAt(view.bottom()) < 0 ? rowCountNow() - 1 : rowAt(view.bottom());
    const int grid = showGrid() ? 1 : 0;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.model() != model_)
            continue;
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top > bottom)
            continue;
        const QRect a = visualRect(model_->index(top, range.left()));
        const QRect b = visualRect(model_->index(bottom, range.right()));
        const QRect rect =
            QRect(a.topLeft(), b.bottomRight()).normalized().adjusted(0, 0, grid, grid);
        if (view.intersects(rect))
            region += rect;
    }
    return region;
}

bool DBGrid::viewportEvent(QEvent* e)
{
    switch (e->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        hover_ = indexAt(static_cast<QHoverEvent*>(e)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        hover_ = QModelIndex();
        break;
    default:
        break;
    }
    return QTableView::viewportEvent(e);
}

// The table view's painting, with the rows placed by arithmetic.
void DBGrid::paintEvent(QPaintEvent* e)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const bool grid = showGrid();
    const int gridSize = grid ? 1 : 0;
    const QColor gridColor = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    const QPen gridPen(gridColor, 1, gridStyle());
    QHeaderView* hh = horizontalHeader();
    QPainter painter(viewport());
    const int rows = rowCountNow();
    if (hh->count() == 0 || rows == 0 || !itemDelegate())
        return;
    const bool rtl = isRightToLeft();
    const int h = rowPx();
    const int x = hh->length() - hh->offset() - (rtl ? 0 : 1);
    const int y = int(std::min<qint64>(qint64(rows) * h - offset_ - 1, INT_MAX));

    const int firstRow = std::max(0, rowAt(0));
    int lastRow = rowAt(viewport()->height());
    if (lastRow < 0)
        lastRow = rows - 1;
    int firstColumn = std::max(0, hh->visualIndexAt(0));
    int lastColumn = hh->visualIndexAt(viewport()->width());
    if (rtl)
        std::swap(firstColumn, lastColumn);
    if (lastColumn < 0)
        lastColumn = hh->count() - 1;
    firstColumn = std::max(0, firstColumn);
    const int columnsSeen = lastColumn - firstColumn + 1;
    QBitArray drawn(std::max(0, (lastRow - firstRow + 1) * columnsSeen));

    for (QRect dirty : e->region()) {
        dirty.setBottom(std::min(dirty.bottom(), y));
        if (rtl)
            dirty.setLeft(std::max(dirty.left(), viewport()->width() - x));
        else
            dirty.setRight(std::min(dirty.right(), x));
        if (!dirty.isValid())
            continue;
        int left = hh->visualIndexAt(dirty.left());
        int right = hh->visualIndexAt(dirty.right());
        if (rtl)
            std::swap(left, right);
        if (left == -1)
            left = 0;
        if (right == -1)
            right = hh->count() - 1;
        int bottom = rowAt(dirty.bottom());
        if (bottom == -1)
            bottom = rows - 1;
        const int top = rowAt(dirty.top());
        if (top == -1 || top > bottom)
            continue;

        for (int row = top; row <= bottom; ++row) {
            const int rowY = rowViewportPosition(row);
            const int rowh = h - gridSize;
            for (int vc = left; vc <= right; ++vc) {
                const int bit = (row - firstRow) * columnsSeen + vc - firstColumn;
                if (bit < 0 || bit >= drawn.size() || drawn.testBit(bit))
                    continue;
                drawn.setBit(bit);
                const int col = hh->logicalIndex(vc);
                if (hh->isSectionHidden(col))
                    continue;
                const QModelIndex index = model_->index(row, col);
                if (!index.isValid())
                    continue;
                option.rect = QRect(columnViewportPosition(col) + (grid && rtl ? 1 : 0), rowY,
                                    columnWidth(col) - gridSize, rowh);
                drawCell(&painter, option, index);
            }
        }

        if (grid) {
            const QPen old = painter.pen();
            painter.setPen(gridPen);
            for (int row = top; row <= bottom; ++row) {
                const int lineY = rowViewportPosition(row) + h - gridSize;
                painter.drawLine(
                    QLineF(dirty.left(), lineY, dirty.right(), lineY).translated(0.5, 0.5));
            }
            for (int vc = left; vc <= right; ++vc) {
                const int col = hh->logicalIndex(vc);
                if (hh->isSectionHidden(col))
                    continue;
                int colp = columnViewportPosition(col);
                if (!rtl)
                    colp += columnWidth(col) - gridSize;
                painter.drawLine(
                    QLineF(colp, dirty.top(), colp, dirty.bottom()).translated(0.5, 0.5));
            }
            const bool whenHidden =
                style()->styleHint(QStyle::SH_Table_AlwaysDrawLeftTopGridLines, &option, this);
            if (whenHidden && hh->isHidden()) {
                const int lineY = rowViewportPosition(top) - 1;
                painter.drawLine(dirty.left(), lineY, dirty.right(), lineY);
            }
            if (whenHidden && rows_->isHidden()) {
                const int lineX = columnViewportPosition(hh->logicalIndex(left)) - 1;
                painter.drawLine(lineX, dirty.top(), lineX, dirty.bottom());
            }
            painter.setPen(old);
        }
    }
}

void DBGrid::drawCell(QPainter* painter, const QStyleOptionViewItem& option,
                      const QModelIndex& index)
{
    QStyleOptionViewItem opt = option;
    if (selectionModel() && selectionModel()->isSelected(index))
        opt.state |= QStyle::State_Selected;
    if (index == hover_)
        opt.state |= QStyle::State_MouseOver;
    if (option.state & QStyle::State_Enabled) {
        QPalette::ColorGroup cg = QPalette::Normal;
        if (!(model_->flags(index) & Qt::ItemIsEnabled)) {
            opt.state &= ~QStyle::State_Enabled;
            cg = QPalette::Disabled;
        }
        opt.palette.setCurrentColorGroup(cg);
    }
    if (index == currentIndex() && (hasFocus() || viewport()->hasFocus()))
        opt.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &opt, painter, this);
    itemDelegateForIndex(index)->paint(painter, opt, index);
}

} // namespace ui
