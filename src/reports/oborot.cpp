#include "reports/oborot.h"

#include "catalogue/nomen.h"
#include "exchange/export.h"
#include "issues/rashodniki5.h"
#include "platform/db/error.h"
#include "platform/ui/accessible.h"
#include "platform/ui/capitals.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "reports/print_out.h"
#include "reports/reports_menu.h"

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

TForm_oborot* Form_oborot = nullptr;

using reports::OborotColumn;
using reports::OborotRow;
using reports::OborotView;

namespace {

const QString kDate = QStringLiteral("dd.MM.yyyy");

} // namespace

// The statement as the grid shows it: the rows in the order of the sort in force,
// then the totals row.
class OborotModel : public QAbstractTableModel {
public:
    explicit OborotModel(QObject* parent) : QAbstractTableModel(parent) {}

    void setView(OborotView view)
    {
        beginResetModel();
        view_ = view;
        cols_ = reports::oborotColumns(view);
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
        sort();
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
        sort();
        endResetModel();
        emit headerDataChanged(Qt::Horizontal, 0, int(cols_.size()) - 1);
    }

    int sortColumn() const { return sortCol_; }
    bool descending() const { return desc_; }
    const QVector<OborotColumn>& columns() const { return cols_; }
    const QVector<int>& order() const { return order_; }
    bool hasRows() const { return rows_ != nullptr; }
    const OborotRow& rowAt(int r) const
    {
        return r < order_.size() ? rows_->rows.at(order_.at(r)) : rows_->totals;
    }

    QString text(int row, int col) const
    {
        return reports::oborotText(view_, rowAt(row), cols_.at(col), row == order_.size());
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
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return text(index.row(), index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(reports::isFigure(cols_.at(index.column()))
                                           ? Qt::AlignRight | Qt::AlignVCenter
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
            return reports::oborotTitle(view_, cols_.at(section));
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
    void sort()
    {
        if (!rows_) {
            order_.clear();
            return;
        }
        order_ = reports::oborotOrder(
            rows_->rows, sortCol_ < 0 ? std::nullopt : std::optional(cols_.at(sortCol_)), desc_);
    }

    OborotView view_ = OborotView::Items;
    QVector<OborotColumn> cols_;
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
    Menu_statement = MainMenu1->addMenu(QStringLiteral("ведомость"));
    Menu_statement->setObjectName(QStringLiteral("Menu_statement"));
    N_update = ui::action(Menu_statement, "N_update", QStringLiteral("сформировать"), Qt::Key_F5);
    Menu_statement->addSeparator();
    N_items = ui::action(Menu_statement, "N_items", QStringLiteral("по позициям"));
    N_offices = ui::action(Menu_statement, "N_offices", QStringLiteral("по отделам"));
    Menu_statement->addSeparator();
    N_close = ui::action(Menu_statement, "N_close", QStringLiteral("закрыть"));
    Menu_print = MainMenu1->addMenu(QStringLiteral("печать"));
    Menu_print->setObjectName(QStringLiteral("Menu_print"));
    N_excel = ui::action(Menu_print, "N_excel", QStringLiteral("в Excel"), Qt::CTRL | Qt::Key_P);
    Menu_print->addSeparator();
    N_preview = ui::action(Menu_print, "N_preview", QStringLiteral("предварительный просмотр..."));
    N_print = ui::action(Menu_print, "N_print", QStringLiteral("на принтер..."),
                         Qt::CTRL | Qt::SHIFT | Qt::Key_P);
    N_pdf = ui::action(Menu_print, "N_pdf", QStringLiteral("в PDF..."));

    Panel1 = ui::named(new QWidget(this), "Panel1", QStringLiteral("период и фильтры"));
    Panel1->setFixedHeight(100);
    ui::label(Panel1, QStringLiteral("период с"), QRect(8, 10, 56, 21));
    DatePicker_from =
        ui::named(new ui::DatePicker(Panel1), "DatePicker_from", QStringLiteral("период с"));
    DatePicker_from->setGeometry(66, 8, 104, 23);
    ui::label(Panel1, QStringLiteral("по"), QRect(178, 10, 20, 21));
    DatePicker_to =
        ui::named(new ui::DatePicker(Panel1), "DatePicker_to", QStringLiteral("период по"));
    DatePicker_to->setGeometry(200, 8, 104, 23);
    for (QDateEdit* d : {DatePicker_from, DatePicker_to}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(kDate);
    }
    RadioButton_items = ui::named(new QRadioButton(QStringLiteral("по позициям"), Panel1),
                                  "RadioButton_items", QStringLiteral("по позициям"));
    RadioButton_items->setGeometry(324, 9, 110, 21);
    RadioButton_items->setChecked(true);
    RadioButton_offices = ui::named(new QRadioButton(QStringLiteral("по отделам"), Panel1),
                                    "RadioButton_offices", QStringLiteral("по отделам"));
    RadioButton_offices->setGeometry(436, 9, 110, 21);
    CheckBox_moved = ui::named(new QCheckBox(QStringLiteral("только с движением"), Panel1),
                               "CheckBox_moved", QStringLiteral("только с движением"));
    CheckBox_moved->setGeometry(556, 9, 170, 21);

    Label_period = ui::named(new QLabel(Panel1), "Label_period", QStringLiteral("период"));
    // Wide enough for its longest line, the period without documents; a pixel above the
    // sorting hint.
    Label_period->setGeometry(8, 38, 730, 20);
    Label_recodcount =
        ui::named(new QLabel(Panel1), "Label_recodcount", QStringLiteral("выбрано строк"));
    Label_recodcount->setGeometry(748, 38, 200, 21);
    auto* hint =
        ui::label(Panel1, QStringLiteral("для сортировки списка нажмите на заголовке колонки"),
                  QRect(8, 58, 400, 16));
    hint->setObjectName(QStringLiteral("Label_sortHint"));

    Edit_office = box(Panel1, "Edit_office", QStringLiteral("фильтр по отделу"));
    Edit_category = box(Panel1, "Edit_category", QStringLiteral("фильтр по категории"));
    Edit_article = box(Panel1, "Edit_article", QStringLiteral("фильтр по артикулу"));
    Edit_name = box(Panel1, "Edit_name", QStringLiteral("фильтр по названию"));
    Edit_type = box(Panel1, "Edit_type", QStringLiteral("фильтр по типу"));
    for (QLineEdit* e : {Edit_office, Edit_category, Edit_article, Edit_name, Edit_type})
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

    Timer_typing = new QTimer(this);
    Timer_typing->setObjectName(QStringLiteral("Timer_typing"));
    Timer_typing->setSingleShot(true);
    Timer_typing->setInterval(200);

    setView(OborotView::Items);

    connect(N_update, &QAction::triggered, this, [this] { N_updateClick(true); });
    connect(N_items, &QAction::triggered, this, [this] { RadioButton_items->setChecked(true); });
    connect(N_offices, &QAction::triggered, this,
            [this] { RadioButton_offices->setChecked(true); });
    connect(N_close, &QAction::triggered, this, [this] { closeWindow(); });
    connect(N_excel, &QAction::triggered, this, &TForm_oborot::N_excelClick);
    connect(N_preview, &QAction::triggered, this,
            [this] { print(int(reports::PrintTarget::Preview)); });
    connect(N_print, &QAction::triggered, this,
            [this] { print(int(reports::PrintTarget::Printer)); });
    connect(N_pdf, &QAction::triggered, this, [this] { print(int(reports::PrintTarget::Pdf)); });
    connect(RadioButton_items, &QRadioButton::toggled, this, [this](bool on) {
        setView(on ? OborotView::Items : OborotView::Offices);
        N_updateClick(false);
    });
    connect(CheckBox_moved, &QCheckBox::toggled, this, [this] { N_updateClick(false); });
    for (QLineEdit* e : {Edit_office, Edit_category, Edit_article, Edit_name, Edit_type})
        connect(e, &QLineEdit::textChanged, this, &TForm_oborot::FilterChange);
    for (QDateEdit* d : {DatePicker_from, DatePicker_to})
        connect(d, &QDateEdit::dateChanged, this, &TForm_oborot::FilterChange);
    connect(Timer_typing, &QTimer::timeout, this, &TForm_oborot::TypingTimer);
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
        const QSignalBlocker b1(DatePicker_from), b2(DatePicker_to);
        DatePicker_from->setDate(QDate(today.year(), today.month(), 1));
        DatePicker_to->setDate(today);
    }
    N_updateClick(false);
}

reports::OborotRequest TForm_oborot::request() const
{
    reports::OborotRequest r;
    r.view = RadioButton_items->isChecked() ? OborotView::Items : OborotView::Offices;
    r.from = DatePicker_from->date();
    r.to = DatePicker_to->date();
    r.office = Edit_office->text();
    r.pg = Edit_category->text();
    r.artikul = Edit_article->text();
    r.name = Edit_name->text();
    r.typ = Edit_type->text();
    r.onlyMoved = CheckBox_moved->isChecked();
    return r;
}

void TForm_oborot::setView(OborotView view)
{
    model_->setView(view);
    Edit_office->setVisible(view == OborotView::Offices);
    const QFontMetrics fm(DBGrid1->font());
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    const QVector<OborotColumn>& cols = model_->columns();
    for (int c = 0; c < cols.size(); ++c) {
        int chars = 10;
        switch (cols.at(c)) {
        case OborotColumn::Office:
            chars = 14;
            break;
        case OborotColumn::Id:
            chars = 6;
            break;
        case OborotColumn::Artikul:
            chars = 11;
            break;
        case OborotColumn::Name:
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
    const QHash<int, QLineEdit*> over = {{int(OborotColumn::Office), Edit_office},
                                         {int(OborotColumn::Pg), Edit_category},
                                         {int(OborotColumn::Artikul), Edit_article},
                                         {int(OborotColumn::Name), Edit_name},
                                         {int(OborotColumn::Typ), Edit_type}};
    const QVector<OborotColumn>& cols = model_->columns();
    const int left = DBGrid1->frameWidth();
    for (int c = 0; c < cols.size(); ++c) {
        QLineEdit* e = over.value(int(cols.at(c)));
        if (!e)
            continue;
        const QHeaderView* h = DBGrid1->horizontalHeader();
        e->setGeometry(left + h->sectionViewportPosition(c), e->y(), h->sectionSize(c),
                       e->height());
    }
}

bool TForm_oborot::N_updateClick(bool asked)
{
    Timer_typing->stop();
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
                          .arg(r.to.toString(kDate), r.from.toString(kDate)));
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
                            r.from.toString(kDate), r.to.toString(kDate));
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

void TForm_oborot::FilterChange()
{
    Timer_typing->stop();
    Timer_typing->start();
}

void TForm_oborot::TypingTimer()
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

void TForm_oborot::N_excelClick()
{
    if (!model_->hasRows())
        return;
    exchange::exportTurnover(reports::oborotSheet(shown_, result_, model_->order()));
}

QString TForm_oborot::printPage() const
{
    QString h;
    h += QStringLiteral("<html><body style=\"font-size:8pt\">");
    h += QStringLiteral("<h3>Оборотная ведомость %1</h3>")
             .arg(reports::oborotViewWords(shown_.view));
    h += QStringLiteral("<p>за период с %1 по %2</p>")
             .arg(shown_.from.toString(kDate), shown_.to.toString(kDate));
    QStringList f;
    for (const auto& b : reports::oborotFilters(shown_))
        f << (b.second.isEmpty()
                  ? b.first
                  : QStringLiteral("%1 содержит «%2»").arg(b.first, b.second.toHtmlEscaped()));
    if (!f.isEmpty())
        h += QStringLiteral("<p>отбор: %1</p>").arg(f.join(QStringLiteral("; ")));
    // The titles repeat at the top of every page. A figure's column is as narrow as
    // its widest figure or title word ("1%"); the texts share the rest of the width.
    h += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><thead><tr>");
    const QVector<OborotColumn>& cols = model_->columns();
    for (int c = 0; c < cols.size(); ++c)
        h += reports::isFigure(cols.at(c))
                 ? QStringLiteral("<th width=\"1%\">%1</th>").arg(title(c).toHtmlEscaped())
                 : QStringLiteral("<th>%1</th>").arg(title(c).toHtmlEscaped());
    h += QStringLiteral("</tr></thead>");
    const int n = model_->rowCount();
    for (int r = 0; r < n; ++r) {
        const bool totals = r + 1 == n;
        h += QStringLiteral("<tr>");
        for (int c = 0; c < cols.size(); ++c) {
            const QString t = cellText(r, c).toHtmlEscaped();
            const QString attrs =
                reports::isFigure(cols.at(c))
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
