#include "platform/ui/dbgrid.h"

#include "platform/db/error.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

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
    void reload()
    {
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
        query_->readMore();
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
};

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), model_(new Model(this))
{
    setModel(model_);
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

    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& cur) {
                if (syncing_ || !query_ || !cur.isValid())
                    return;
                if (cur.row() == query_->recNo())
                    return;
                syncing_ = true;
                query_->moveTo(cur.row());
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
        connect(query, &db::Query::closed, this, [this] { model_->reload(); });
        connect(query, &db::Query::currentChanged, this, &DBGrid::followQuery);
        connect(query, &db::Query::counted, this, [this] { model_->grow(); });
    }
    model_->setQuery(query);
    if (query && query->isActive())
        queryOpened();
}

void DBGrid::queryOpened()
{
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

int DBGrid::columnField(int col) const { return model_->field(col); }

QString DBGrid::columnFieldName(int col) const
{
    const int f = model_->field(col);
    return f >= 0 && query_ ? query_->fieldName(f) : QString();
}

int DBGrid::columnCount() const { return model_->columnCount(); }

int DBGrid::columnWidthPx(int col) const { return columnWidth(col); }

void DBGrid::setColumnWidthPx(int col, int px)
{
    if (col >= 0 && col < model_->columnCount() && px >= 0)
        setColumnWidth(col, px);
}

int DBGrid::defaultWidthPx(int chars) const
{
    return chars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4;
}

void DBGrid::markTitle(int col, bool bold, bool blue) { model_->mark(col, bold, blue); }

bool DBGrid::titleBold(int col) const { return model_->titleBold(col); }

bool DBGrid::titleBlue(int col) const { return model_->titleBlue(col); }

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
    QTableView::keyPressEvent(e);
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QModelIndex idx = indexAt(e->position().toPoint());
    QTableView::mouseDoubleClickEvent(e);
    if (idx.isValid() && e->button() == Qt::LeftButton)
        emit rowDoubleClicked();
}

} // namespace ui
