#include "reports/oborot.h"

#include "catalogue/nomen.h"
#include "exchange/export.h"
#include "issues/rashodniki5.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/types.h"
#include "platform/ui/accessible.h"
#include "platform/ui/capitals.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "reports/card_data.h"
#include "reports/print_out.h"
#include "reports/reports_menu.h"
#include "text/filters.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QBrush>
#include <QCheckBox>
#include <QDateEdit>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

TForm_oborot* Form_oborot = nullptr;

namespace reports {

namespace {

const QString kDate = QStringLiteral("dd.MM.yyyy");

QString lit(const QDate& d)
{
    return QLatin1Char('\'') + DateToSqlText(d) + QLatin1Char('\'');
}

QString filters(const OborotRequest& r)
{
    // Qualified: the documents' subqueries have a typ of their own.
    QString f = AddUpperLikeFilter(QStringLiteral("nomen.Pg"), r.pg)
                + AddUpperLikeFilter(QStringLiteral("nomen.Artikul"), r.artikul)
                + AddUpperLikeFilter(QStringLiteral("nomen.Name"), r.name)
                + AddUpperLikeFilter(QStringLiteral("nomen.Typ"), r.typ);
    if (r.view == OborotView::Offices)
        f += AddUpperLikeFilter(QStringLiteral("r.office"), r.office);
    return f;
}

// A lower bound that every date passes: with both bounds SQLite reads the documents
// through their date index and groups them apart, instead of walking the item index
// and fetching every row out of order (seconds on a million documents).
const QString kEver = QStringLiteral("'1.1.0001'");

double rounded(double v)
{
    return static_cast<double>(RoundToFraction(10000, v));
}

} // namespace

QStringList oborotSql(const OborotRequest& r)
{
    const QString d1 = lit(r.from);
    const QString d2 = lit(r.to);
    QStringList sql;
    if (r.view == OborotView::Items) {
        // The stock rule: receipts in, issues ("РАСХОД") out; reports and rows with
        // no kind leave the store's balance alone.
        sql << QStringLiteral(" select nomen.id, nomen.Pg, nomen.Artikul, nomen.Name, nomen.Typ,")
            << QStringLiteral("        p.p_before, p.p_in, p.p_n, r.r_before, r.r_in, r.r_n")
            << QStringLiteral(" from nomen")
            << QStringLiteral(" left join (select prihod.nomen_id as p_id,")
            << QStringLiteral("        sum(case when prihod.dayPR < %1 then prihod.kolvo else 0 "
                              "end) as p_before,")
                   .arg(d1)
            << QStringLiteral(
                   "        sum(case when prihod.dayPR < %1 then 0 else prihod.kolvo end) as p_in,")
                   .arg(d1)
            << QStringLiteral("        sum(case when prihod.dayPR < %1 then 0 else 1 end) as p_n")
                   .arg(d1)
            << QStringLiteral("      from prihod where prihod.dayPR >= %1 and prihod.dayPR <= %2")
                   .arg(kEver, d2)
            << QStringLiteral("      group by prihod.nomen_id) p on p.p_id = nomen.id")
            << QStringLiteral(" left join (select rashod.nomen_id as r_id,")
            << QStringLiteral("        sum(case when rashod.dayR < %1 then rashod.kolvo else 0 "
                              "end) as r_before,")
                   .arg(d1)
            << QStringLiteral(
                   "        sum(case when rashod.dayR < %1 then 0 else rashod.kolvo end) as r_in,")
                   .arg(d1)
            << QStringLiteral("        sum(case when rashod.dayR < %1 then 0 else 1 end) as r_n")
                   .arg(d1)
            << QStringLiteral("      from rashod where rashod.otchet='РАСХОД' and rashod.dayR >= "
                              "%1 and rashod.dayR <= %2")
                   .arg(kEver, d2)
            << QStringLiteral("      group by rashod.nomen_id) r on r.r_id = nomen.id")
            << QStringLiteral(" where 1=1 ") + filters(r);
        if (r.onlyMoved)
            sql << QStringLiteral(" and (p.p_n > 0 or r.r_n > 0)");
        return sql;
    }
    // An office holds the plain sum of its rows: issues positive, reports negated;
    // a row with no kind counts as issued to it.
    // A missing office is stored as NULL or as empty text, whichever wrote it: one office.
    sql << QStringLiteral(
        " select r.office, nomen.id, nomen.Pg, nomen.Artikul, nomen.Name, nomen.Typ,")
        << QStringLiteral("        r.o_before, r.o_in, r.o_out, r.o_n")
        << QStringLiteral(" from nomen")
        << QStringLiteral(
               " join (select coalesce(rashod.office, '') as office, rashod.nomen_id as r_id,")
        << QStringLiteral(
               "        sum(case when rashod.dayR < %1 then rashod.kolvo else 0 end) as o_before,")
               .arg(d1)
        << QStringLiteral("        sum(case when rashod.dayR < %1 then 0 when "
                          "rashod.otchet='ОТЧЕТ' then 0 else rashod.kolvo end) as o_in,")
               .arg(d1)
        << QStringLiteral("        sum(case when rashod.dayR < %1 then 0 when "
                          "rashod.otchet='ОТЧЕТ' then 0 - rashod.kolvo else 0 end) as o_out,")
               .arg(d1)
        << QStringLiteral("        sum(case when rashod.dayR < %1 then 0 else 1 end) as o_n")
               .arg(d1)
        << QStringLiteral("      from rashod where rashod.dayR >= %1 and rashod.dayR <= %2")
               .arg(kEver, d2)
        << QStringLiteral("      group by coalesce(rashod.office, ''), rashod.nomen_id) r on r.r_id "
                          "= nomen.id")
        << QStringLiteral(" where 1=1 ") + filters(r);
    if (r.onlyMoved)
        sql << QStringLiteral(" and r.o_n > 0");
    return sql;
}

OborotResult readOborot(const OborotRequest& r)
{
    OborotResult out;
    db::Statement st = db::Database::instance().prepare(oborotSql(r).join(QLatin1Char('\n')));
    const bool items = r.view == OborotView::Items;
    const int first = items ? 0 : 1; // where the item's columns start
    double before = 0, in = 0, outSum = 0;
    QString lastOffice;
    while (st.step()) {
        OborotRow row;
        if (!items) {
            // Rows of one office come together: its text is shared, not made again.
            const QString office = st.columnText(0);
            row.office = office == lastOffice ? lastOffice : (lastOffice = office);
        }
        row.id = st.columnInt64(first);
        row.pg = st.columnText(first + 1);
        row.artikul = st.columnText(first + 2);
        row.name = st.columnText(first + 3);
        row.typ = st.columnText(first + 4);
        const int v = first + 5;
        if (items) {
            row.before = rounded(st.columnDouble(v) - st.columnDouble(v + 3));
            row.in = rounded(st.columnDouble(v + 1));
            row.out = rounded(st.columnDouble(v + 4));
            row.moved = st.columnInt64(v + 2) > 0 || st.columnInt64(v + 5) > 0;
        } else {
            row.before = rounded(st.columnDouble(v));
            row.in = rounded(st.columnDouble(v + 1));
            row.out = rounded(st.columnDouble(v + 2));
            row.moved = st.columnInt64(v + 3) > 0;
        }
        row.after = rounded(row.before + row.in - row.out);
        before += row.before;
        in += row.in;
        outSum += row.out;
        out.anyMoved = out.anyMoved || row.moved;
        out.rows.push_back(std::move(row));
    }
    // The statement's grouping gives no order on every engine: office, then item.
    // Offices are few: each is placed once, the rows then sort by numbers.
    QHash<QString, int> rank;
    for (const OborotRow& row : out.rows)
        rank.insert(row.office, 0);
    QStringList offices = rank.keys();
    std::sort(offices.begin(), offices.end(),
              [](const QString& a, const QString& b) { return db::compareText(a, b) < 0; });
    for (int i = 0; i < offices.size(); ++i)
        rank[offices.at(i)] = i;
    QVector<QPair<qint64, int>> keys;
    keys.reserve(out.rows.size());
    for (int i = 0; i < out.rows.size(); ++i) {
        const OborotRow& row = out.rows.at(i);
        keys.push_back({(qint64(rank.value(row.office)) << 40) | row.id, i});
    }
    std::sort(keys.begin(), keys.end());
    QVector<OborotRow> sorted;
    sorted.reserve(out.rows.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(out.rows[k.second]));
    out.rows = std::move(sorted);
    out.totals.before = rounded(before);
    out.totals.in = rounded(in);
    out.totals.out = rounded(outSum);
    out.totals.after = rounded(before + in - outSum);
    out.totals.moved = out.anyMoved;
    return out;
}

} // namespace reports

using reports::OborotRow;
using reports::OborotView;

// The statement as the grid shows it: the rows in the order of the sort in force,
// then the totals row.
class OborotModel : public QAbstractTableModel {
public:
    enum Col { Office, Id, Pg, Artikul, Name, Typ, Before, In, Out, After };

    explicit OborotModel(QObject* parent) : QAbstractTableModel(parent) {}

    void setView(OborotView view)
    {
        beginResetModel();
        view_ = view;
        cols_ = view == OborotView::Items
                    ? QVector<Col>{Id, Pg, Artikul, Name, Typ, Before, In, Out, After}
                    : QVector<Col>{Office, Id, Pg, Artikul, Name, Typ, Before, In, Out, After};
        sortCol_ = -1;
        desc_ = false;
        rows_ = nullptr;
        order_.clear();
        endResetModel();
    }

    void setResult(const reports::OborotResult* result)
    {
        beginResetModel();
        rows_ = result;
        order_.resize(result ? result->rows.size() : 0);
        std::iota(order_.begin(), order_.end(), 0);
        applySort();
        endResetModel();
    }

    // First click ascending, the next on the same title descending, and so on.
    void titleClick(int col)
    {
        if (col < 0 || col >= cols_.size())
            return;
        desc_ = col == sortCol_ ? !desc_ : false;
        sortCol_ = col;
        beginResetModel();
        std::iota(order_.begin(), order_.end(), 0);
        applySort();
        endResetModel();
        emit headerDataChanged(Qt::Horizontal, 0, int(cols_.size()) - 1);
    }

    int sortColumn() const { return sortCol_; }
    bool descending() const { return desc_; }
    const QVector<Col>& columns() const { return cols_; }
    bool hasRows() const { return rows_ != nullptr; }
    const OborotRow& rowAt(int r) const
    {
        return r < order_.size() ? rows_->rows.at(order_.at(r)) : rows_->totals;
    }

    static bool isNumber(Col c) { return c == Id || c >= Before; }
    static bool isSum(Col c) { return c >= Before; }

    QString titleOf(Col c) const
    {
        switch (c) {
        case Office:
            return QStringLiteral("отдел");
        case Id:
            return QStringLiteral("Id");
        case Pg:
            return QStringLiteral("категория");
        case Artikul:
            return QStringLiteral("артикул");
        case Name:
            return QStringLiteral("наименование");
        case Typ:
            return QStringLiteral("тип");
        case Before:
            return QStringLiteral("на начало");
        case In:
            return view_ == OborotView::Items ? QStringLiteral("приход") : QStringLiteral("выдано");
        case Out:
            return view_ == OborotView::Items ? QStringLiteral("расход")
                                              : QStringLiteral("списано");
        case After:
            return QStringLiteral("на конец");
        }
        return {};
    }

    // The value of a cell; the totals row has its word in the first text column.
    static QVariant value(const OborotRow& r, Col c, bool totals)
    {
        switch (c) {
        case Office:
            return totals ? QStringLiteral("итого") : reports::officeName(r.office);
        case Id:
            return totals ? QVariant() : QVariant(r.id);
        case Pg:
            return r.pg;
        case Artikul:
            return r.artikul;
        case Name:
            return r.name;
        case Typ:
            return r.typ;
        case Before:
            return r.before;
        case In:
            return r.in;
        case Out:
            return r.out;
        case After:
            return r.after;
        }
        return {};
    }

    QVariant cell(int row, int col) const
    {
        const Col c = cols_.at(col);
        const bool totals = row == order_.size();
        if (totals && view_ == OborotView::Items && c == Pg)
            return QStringLiteral("итого");
        return value(rowAt(row), c, totals);
    }

    QString text(int row, int col) const
    {
        const Col c = cols_.at(col);
        const QVariant v = cell(row, col);
        if (!v.isValid())
            return {};
        if (isSum(c))
            return db::displayText(v, db::FieldType::Float);
        return v.toString();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || !rows_ ? 0 : int(order_.size()) + 1;
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(cols_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || !rows_)
            return {};
        const Col c = cols_.at(index.column());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return text(index.row(), index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(isNumber(c) ? Qt::AlignRight | Qt::AlignVCenter
                                                   : Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::FontRole:
            if (index.row() == order_.size()) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || section < 0 || section >= cols_.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return titleOf(cols_.at(section));
        case Qt::FontRole:
            if (section == sortCol_) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        case Qt::ForegroundRole:
            if (section == sortCol_ && desc_)
                return QBrush(Qt::blue);
            return {};
        default:
            return {};
        }
    }

private:
    void applySort()
    {
        if (!rows_ || sortCol_ < 0)
            return;
        const Col c = cols_.at(sortCol_);
        const auto& rows = rows_->rows;
        auto less = [&](int a, int b) {
            const OborotRow& x = rows.at(a);
            const OborotRow& y = rows.at(b);
            switch (c) {
            case Office:
                return db::compareText(x.office, y.office) < 0;
            case Id:
                return x.id < y.id;
            case Pg:
                return db::compareText(x.pg, y.pg) < 0;
            case Artikul:
                return db::compareText(x.artikul, y.artikul) < 0;
            case Name:
                return db::compareText(x.name, y.name) < 0;
            case Typ:
                return db::compareText(x.typ, y.typ) < 0;
            case Before:
                return x.before < y.before;
            case In:
                return x.in < y.in;
            case Out:
                return x.out < y.out;
            case After:
                return x.after < y.after;
            }
            return false;
        };
        if (desc_)
            std::stable_sort(order_.begin(), order_.end(),
                             [&](int a, int b) { return less(b, a); });
        else
            std::stable_sort(order_.begin(), order_.end(), less);
    }

    OborotView view_ = OborotView::Items;
    QVector<Col> cols_;
    const reports::OborotResult* rows_ = nullptr;
    QVector<int> order_;
    int sortCol_ = -1;
    bool desc_ = false;
};

namespace {

QLineEdit* box(QWidget* panel, const char* name, const QString& hint)
{
    auto* e = ui::named(new QLineEdit(panel), name, hint);
    e->setToolTip(hint);
    e->setValidator(new ui::Capitals(e));
    return e;
}

} // namespace

TForm_oborot::TForm_oborot(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_oborot"));
    setWindowTitle(QStringLiteral("оборотная ведомость"));
    resize(1010, 520);

    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    N1 = MainMenu1->addMenu(QStringLiteral("ведомость"));
    N1->setObjectName(QStringLiteral("N1"));
    N_update = ui::action(N1, "N_update", QStringLiteral("сформировать"), Qt::Key_F5);
    N1->addSeparator();
    N_items = ui::action(N1, "N_items", QStringLiteral("по позициям"));
    N_offices = ui::action(N1, "N_offices", QStringLiteral("по отделам"));
    N1->addSeparator();
    N_close = ui::action(N1, "N_close", QStringLiteral("закрыть"));
    N2 = MainMenu1->addMenu(QStringLiteral("печать"));
    N2->setObjectName(QStringLiteral("N2"));
    N_excel = ui::action(N2, "N_excel", QStringLiteral("в Excel"), Qt::CTRL | Qt::Key_P);
    N2->addSeparator();
    N_preview = ui::action(N2, "N_preview", QStringLiteral("предварительный просмотр..."));
    N_print = ui::action(N2, "N_print", QStringLiteral("на принтер..."),
                         Qt::CTRL | Qt::SHIFT | Qt::Key_P);
    N_pdf = ui::action(N2, "N_pdf", QStringLiteral("в PDF..."));

    Panel1 = ui::named(new QWidget(this), "Panel1", QStringLiteral("период и фильтры"));
    Panel1->setFixedHeight(100);
    ui::label(Panel1, QStringLiteral("период с"), QRect(8, 10, 56, 21));
    DateTimePicker1 =
        ui::named(new ui::DatePicker(Panel1), "DateTimePicker1", QStringLiteral("период с"));
    DateTimePicker1->setGeometry(66, 8, 104, 23);
    ui::label(Panel1, QStringLiteral("по"), QRect(178, 10, 20, 21));
    DateTimePicker2 =
        ui::named(new ui::DatePicker(Panel1), "DateTimePicker2", QStringLiteral("период по"));
    DateTimePicker2->setGeometry(200, 8, 104, 23);
    for (QDateEdit* d : {DateTimePicker1, DateTimePicker2}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(reports::kDate);
    }
    RadioButton1 = ui::named(new QRadioButton(QStringLiteral("по позициям"), Panel1),
                             "RadioButton1", QStringLiteral("по позициям"));
    RadioButton1->setGeometry(324, 9, 110, 21);
    RadioButton1->setChecked(true);
    RadioButton2 = ui::named(new QRadioButton(QStringLiteral("по отделам"), Panel1), "RadioButton2",
                             QStringLiteral("по отделам"));
    RadioButton2->setGeometry(436, 9, 110, 21);
    CheckBox1 = ui::named(new QCheckBox(QStringLiteral("только с движением"), Panel1), "CheckBox1",
                          QStringLiteral("только с движением"));
    CheckBox1->setGeometry(556, 9, 170, 21);

    Label_period = ui::named(new QLabel(Panel1), "Label_period", QStringLiteral("период"));
    // Wide enough for its longest line, the period without documents; a pixel above the
    // sorting hint.
    Label_period->setGeometry(8, 38, 730, 20);
    Label_recodcount =
        ui::named(new QLabel(Panel1), "Label_recodcount", QStringLiteral("выбрано строк"));
    Label_recodcount->setGeometry(748, 38, 200, 21);
    auto* hint = ui::label(Panel1, QStringLiteral("для сортировки списка нажмите на заголовке колонки"),
                       QRect(8, 58, 400, 16));
    hint->setObjectName(QStringLiteral("Label2"));

    Edit1 = box(Panel1, "Edit1", QStringLiteral("фильтр по отделу"));
    Edit2 = box(Panel1, "Edit2", QStringLiteral("фильтр по категории"));
    Edit3 = box(Panel1, "Edit3", QStringLiteral("фильтр по артикулу"));
    Edit4 = box(Panel1, "Edit4", QStringLiteral("фильтр по названию"));
    Edit5 = box(Panel1, "Edit5", QStringLiteral("фильтр по типу"));
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5})
        e->setGeometry(0, 76, 80, 21);

    DBGrid1 = ui::named(new QTableView(this), "DBGrid1", QStringLiteral("оборотная ведомость"));
    model_ = new OborotModel(this);
    model_->setView(OborotView::Items);
    DBGrid1->setModel(model_);
    ui::currentFollowsSelection(DBGrid1);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setWordWrap(false);
    DBGrid1->setTabKeyNavigation(false);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    DBGrid1->horizontalHeader()->setSectionsClickable(true);
    DBGrid1->horizontalHeader()->setHighlightSections(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MainMenu1);
    layout->addWidget(Panel1);
    layout->addWidget(DBGrid1, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(200);

    setView(OborotView::Items);

    connect(N_update, &QAction::triggered, this, [this] { N_updateClick(true); });
    connect(N_items, &QAction::triggered, this, [this] { RadioButton1->setChecked(true); });
    connect(N_offices, &QAction::triggered, this, [this] { RadioButton2->setChecked(true); });
    connect(N_close, &QAction::triggered, this, [this] { closeWindow(); });
    connect(N_excel, &QAction::triggered, this, &TForm_oborot::N_excelClick);
    connect(N_preview, &QAction::triggered, this,
            [this] { print(int(reports::PrintTarget::Preview)); });
    connect(N_print, &QAction::triggered, this,
            [this] { print(int(reports::PrintTarget::Printer)); });
    connect(N_pdf, &QAction::triggered, this, [this] { print(int(reports::PrintTarget::Pdf)); });
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
        setView(on ? OborotView::Items : OborotView::Offices);
        N_updateClick(false);
    });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { N_updateClick(false); });
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5})
        connect(e, &QLineEdit::textChanged, this, &TForm_oborot::Edit1Change);
    for (QDateEdit* d : {DateTimePicker1, DateTimePicker2})
        connect(d, &QDateEdit::dateChanged, this, &TForm_oborot::Edit1Change);
    connect(Timer1, &QTimer::timeout, this, &TForm_oborot::Timer1Timer);
    connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TForm_oborot::TitleClick);
    connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { placeBoxes(); });
    connect(DBGrid1->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { placeBoxes(); });
}

TForm_oborot::~TForm_oborot() = default;

void TForm_oborot::formShow()
{
    if (!dated_) {
        // The month so far: what a storekeeper is asked about first.
        dated_ = true;
        const QDate today = QDate::currentDate();
        const QSignalBlocker b1(DateTimePicker1), b2(DateTimePicker2);
        DateTimePicker1->setDate(QDate(today.year(), today.month(), 1));
        DateTimePicker2->setDate(today);
    }
    N_updateClick(false);
}

reports::OborotRequest TForm_oborot::request() const
{
    reports::OborotRequest r;
    r.view = RadioButton1->isChecked() ? OborotView::Items : OborotView::Offices;
    r.from = DateTimePicker1->date();
    r.to = DateTimePicker2->date();
    r.office = Edit1->text();
    r.pg = Edit2->text();
    r.artikul = Edit3->text();
    r.name = Edit4->text();
    r.typ = Edit5->text();
    r.onlyMoved = CheckBox1->isChecked();
    return r;
}

void TForm_oborot::setView(OborotView view)
{
    model_->setView(view);
    Edit1->setVisible(view == OborotView::Offices);
    const QFontMetrics fm(DBGrid1->font());
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    const QVector<OborotModel::Col>& cols = model_->columns();
    for (int c = 0; c < cols.size(); ++c) {
        int chars = 10;
        switch (cols.at(c)) {
        case OborotModel::Office:
            chars = 14;
            break;
        case OborotModel::Id:
            chars = 6;
            break;
        case OborotModel::Artikul:
            chars = 11;
            break;
        case OborotModel::Name:
            chars = 26;
            break;
        default:
            break;
        }
        DBGrid1->setColumnWidth(c, chars * digit + 4);
    }
    placeBoxes();
}

void TForm_oborot::placeBoxes()
{
    QHash<int, QLineEdit*> over = {{OborotModel::Office, Edit1},
                                   {OborotModel::Pg, Edit2},
                                   {OborotModel::Artikul, Edit3},
                                   {OborotModel::Name, Edit4},
                                   {OborotModel::Typ, Edit5}};
    const QVector<OborotModel::Col>& cols = model_->columns();
    const int left = DBGrid1->frameWidth();
    for (int c = 0; c < cols.size(); ++c) {
        QLineEdit* e = over.value(cols.at(c));
        if (!e)
            continue;
        const QHeaderView* h = DBGrid1->horizontalHeader();
        e->setGeometry(left + h->sectionViewportPosition(c), e->y(), h->sectionSize(c),
                       e->height());
    }
}

bool TForm_oborot::N_updateClick(bool asked)
{
    Timer1->stop();
    const reports::OborotRequest r = request();
    auto refuse = [&](const QString& why) {
        Label_period->setText(why);
        Label_period->setStyleSheet(QStringLiteral("color: red"));
        if (asked)
            ui::dlg::showMessage(why);
        return false;
    };
    if (r.to < r.from)
        return refuse(QStringLiteral("Конец периода (%1) раньше его начала (%2): ведомость не "
                                     "пересчитана.")
                          .arg(r.to.toString(reports::kDate), r.from.toString(reports::kDate)));
    reports::OborotResult fresh;
    try {
        ui::Hourglass wait;
        fresh = reports::readOborot(r);
    } catch (const db::Error& e) {
        // As the lists do: the statement as the window built it.
        Label_period->setText(QStringLiteral("Ведомость не пересчитана: ошибка запроса."));
        Label_period->setStyleSheet(QStringLiteral("color: red"));
        ui::dlg::showMessage(reports::oborotSql(r).join(QLatin1Char('\n')) + QStringLiteral("\n\n")
                             + e.message());
        return false;
    }
    result_ = std::move(fresh);
    shown_ = r;
    // The sort in force stays over a new period or filter, as in the lists.
    model_->setResult(&result_);
    QString text = QStringLiteral("%1 за период с %2 по %3")
                       .arg(r.view == OborotView::Items ? QStringLiteral("По позициям")
                                                        : QStringLiteral("По отделам"),
                            r.from.toString(reports::kDate), r.to.toString(reports::kDate));
    Label_period->setStyleSheet(QString());
    if (!result_.anyMoved) {
        text += QStringLiteral(": документов за период нет, на конец то же, что на начало");
        Label_period->setStyleSheet(QStringLiteral("color: #a05000"));
    }
    Label_period->setText(text);
    Label_recodcount->setText(QStringLiteral("выбрано строк ")
                              + QString::number(result_.rows.size()));
    placeBoxes();
    return true;
}

void TForm_oborot::Edit1Change()
{
    Timer1->stop();
    Timer1->start();
}

void TForm_oborot::Timer1Timer()
{
    N_updateClick(false);
}

void TForm_oborot::TitleClick(int col)
{
    model_->titleClick(col);
}

int TForm_oborot::sortColumn() const
{
    return model_->sortColumn();
}

bool TForm_oborot::sortDescending() const
{
    return model_->descending();
}

bool TForm_oborot::titleBold(int col) const
{
    return model_->headerData(col, Qt::Horizontal, Qt::FontRole).value<QFont>().bold();
}

bool TForm_oborot::titleBlue(int col) const
{
    const QVariant v = model_->headerData(col, Qt::Horizontal, Qt::ForegroundRole);
    return v.isValid() && v.value<QBrush>().color() == QColor(Qt::blue);
}

int TForm_oborot::columnCount() const
{
    return model_->columnCount();
}

QString TForm_oborot::title(int col) const
{
    return model_->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
}

int TForm_oborot::rowCount() const
{
    return model_->rowCount();
}

QString TForm_oborot::cellText(int row, int col) const
{
    return model_->text(row, col);
}

QVector<OborotRow> TForm_oborot::shownRows() const
{
    QVector<OborotRow> out;
    for (int r = 0; r + 1 < model_->rowCount(); ++r)
        out << model_->rowAt(r);
    return out;
}

namespace {

// The boxes that narrowed the statement, as (what, typed text); the flag with no text.
QList<QPair<QString, QString>> filtersOf(const reports::OborotRequest& r)
{
    const QList<QPair<QString, QString>> boxes = {
        {QStringLiteral("отдел"), r.view == OborotView::Offices ? r.office : QString()},
        {QStringLiteral("категория"), r.pg},
        {QStringLiteral("артикул"), r.artikul},
        {QStringLiteral("наименование"), r.name},
        {QStringLiteral("тип"), r.typ}};
    QList<QPair<QString, QString>> out;
    for (const auto& b : boxes)
        if (!b.second.isEmpty())
            out << b;
    if (r.onlyMoved)
        out << qMakePair(QStringLiteral("только с движением"), QString());
    return out;
}

QString viewWords(OborotView view)
{
    return view == OborotView::Items ? QStringLiteral("по позициям") : QStringLiteral("по отделам");
}

} // namespace

void TForm_oborot::N_excelClick()
{
    if (!model_->hasRows())
        return;
    exchange::TurnoverSheet table;
    table.fileBase = shown_.view == OborotView::Items ? QStringLiteral("oborot")
                                                      : QStringLiteral("oborot-office");
    const QVector<OborotModel::Col>& cols = model_->columns();
    for (int c = 0; c < cols.size(); ++c) {
        table.titles << title(c);
        table.types << (OborotModel::isSum(cols.at(c))  ? db::FieldType::Float
                        : cols.at(c) == OborotModel::Id ? db::FieldType::Integer
                                                        : db::FieldType::String);
    }
    table.rows = model_->rowCount();
    table.value = [this](int row, int col) { return model_->cell(row, col); };
    // What the rows are of, above them: a sheet read later tells its period apart.
    table.heading << QVariantList{QStringLiteral("оборотная ведомость ") + viewWords(shown_.view)};
    table.heading << QVariantList{QStringLiteral("период"), shown_.from, shown_.to};
    const auto filters = filtersOf(shown_);
    if (filters.isEmpty())
        table.heading << QVariantList{QStringLiteral("отбор"), QStringLiteral("нет")};
    for (const auto& f : filters)
        table.heading << (f.second.isEmpty() ? QVariantList{QStringLiteral("отбор"), f.first}
                                             : QVariantList{QStringLiteral("отбор"),
                                                            f.first + QStringLiteral(" содержит"),
                                                            f.second});
    exchange::exportTurnover(table);
}

QString TForm_oborot::printPage() const
{
    QString h;
    h += QStringLiteral("<html><body style=\"font-size:8pt\">");
    h += QStringLiteral("<h3>Оборотная ведомость %1</h3>").arg(viewWords(shown_.view));
    h += QStringLiteral("<p>за период с %1 по %2</p>")
             .arg(shown_.from.toString(reports::kDate), shown_.to.toString(reports::kDate));
    QStringList f;
    for (const auto& b : filtersOf(shown_))
        f << (b.second.isEmpty() ? b.first
                                 : QStringLiteral("%1 содержит «%2»").arg(b.first, b.second.toHtmlEscaped()));
    if (!f.isEmpty())
        h += QStringLiteral("<p>отбор: %1</p>").arg(f.join(QStringLiteral("; ")));
    // The titles repeat at the top of every page. A figure's column is as narrow as
    // its widest figure or title word ("1%"); the texts share the rest of the width.
    h += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><thead><tr>");
    const QVector<OborotModel::Col>& cols = model_->columns();
    for (int c = 0; c < cols.size(); ++c)
        h += OborotModel::isNumber(cols.at(c))
                 ? QStringLiteral("<th width=\"1%\">%1</th>").arg(title(c).toHtmlEscaped())
                 : QStringLiteral("<th>%1</th>").arg(title(c).toHtmlEscaped());
    h += QStringLiteral("</tr></thead>");
    const int n = model_->rowCount();
    for (int r = 0; r < n; ++r) {
        const bool totals = r + 1 == n;
        h += QStringLiteral("<tr>");
        for (int c = 0; c < cols.size(); ++c) {
            const QString t = cellText(r, c).toHtmlEscaped();
            const QString attrs = OborotModel::isNumber(cols.at(c))
                                      ? QStringLiteral(" align=\"right\" style=\"white-space:nowrap\"")
                                      : QString();
            h += totals ? QStringLiteral("<td%1><b>%2</b></td>").arg(attrs, t)
                        : QStringLiteral("<td%1>%2</td>").arg(attrs, t);
        }
        h += QStringLiteral("</tr>");
    }
    h += QStringLiteral("</table></body></html>");
    return h;
}

void TForm_oborot::print(int target)
{
    if (!model_->hasRows())
        return;
    reports::printHtml(this, windowTitle(), printPage(), static_cast<reports::PrintTarget>(target));
}

namespace reports {

void installOborot()
{
    for (QMenuBar* bar : {Form_nomen ? Form_nomen->MainMenu1 : nullptr,
                          Form_rashodniki ? Form_rashodniki->MainMenu1 : nullptr}) {
        if (!bar)
            continue;
        QAction* a = reportsMenu(bar)->addAction(QStringLiteral("оборотная ведомость..."));
        a->setObjectName(QStringLiteral("N_oborot"));
        // Ctrl+Shift+O: free in both lists (their keys: Insert, Ctrl+Insert, F2, F4, F5,
        // F8, F10, F11, F12, Shift+Del, Ctrl+Del, Ctrl+P).
        a->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
        QObject::connect(a, &QAction::triggered, a, [] {
            if (Form_oborot)
                Form_oborot->showModal();
        });
    }
}

} // namespace reports
