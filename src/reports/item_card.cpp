#include "reports/item_card.h"

#include "catalogue/nomen.h"
#include "exchange/export.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/types.h"
#include "platform/ui/accessible.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "reports/reports_menu.h"
#include "store/stock.h"
#include "text/filters.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

TForm_card* Form_card = nullptr;

namespace reports {

namespace {

QString number(double v)
{
    return db::formatFloat(v);
}

QString number(const std::optional<double>& v)
{
    return v ? db::formatFloat(*v) : QString();
}

const QStringList& docTitles()
{
    static const QStringList t = {"дата",      "документ", "№",      "поставщик / отдел",
                                  "№ заказа", "приход",   "расход", "остаток склада"};
    return t;
}

const QStringList& officeTitles()
{
    static const QStringList t = {"отдел", "на начало", "выдано", "списано", "на балансе"};
    return t;
}

} // namespace

// A table of one list of the card (`Rows`) under fixed column titles; the rows are
// formatted only when they come on screen.
template <auto Rows, const QStringList& (*Titles)()>
class CardTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setCard(const ItemCard* card)
    {
        beginResetModel();
        card_ = card;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || !card_ ? 0 : int((card_->*Rows).size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(Titles().size());
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole)
            return Titles().value(section);
        return {};
    }

protected:
    const ItemCard* card_ = nullptr;
};

// The documents of the card.
class CardDocsModel : public CardTableModel<&ItemCard::rows, docTitles> {
public:
    using CardTableModel::CardTableModel;
    static QString cell(const ItemCard& card, const CardRow& r, int col)
    {
        if (r.opening) {
            if (col == 1)
                return QStringLiteral("остаток на начало");
            if (col == 0)
                return db::formatDate(card.period.from);
            return col == 7 ? number(r.balance) : QString();
        }
        switch (col) {
        case 0:
            return r.doc.day.isValid() ? db::formatDate(r.doc.day) : QString();
        case 1:
            return kindText(r.doc.kind, r.doc.otchet);
        case 2:
            return QString::number(r.doc.id);
        case 3:
            return r.doc.party;
        case 4:
            return r.doc.zakaz;
        case 5:
            return number(r.in);
        case 6:
            return number(r.out);
        case 7:
            return number(r.balance);
        }
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!card_ || !index.isValid())
            return {};
        const CardRow& r = card_->rows[size_t(index.row())];
        if (role == Qt::DisplayRole)
            return cell(*card_, r, index.column());
        if (role == Qt::TextAlignmentRole && index.column() >= 5)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ForegroundRole && !r.opening
            && (r.doc.kind == MoveKind::Unmarked || r.doc.kind == MoveKind::Other))
            return QColor(Qt::darkGray);
        if (role == Qt::ToolTipRole && !r.opening
            && (r.doc.kind == MoveKind::Unmarked || r.doc.kind == MoveKind::Other))
            return QStringLiteral("вид документа не РАСХОД и не ОТЧЕТ: баланс отдела меняется, "
                                  "остаток склада нет");
        return {};
    }
};

class CardOfficesModel : public CardTableModel<&ItemCard::offices, officeTitles> {
public:
    using CardTableModel::CardTableModel;
    static QString cell(const OfficeLine& l, int col)
    {
        switch (col) {
        case 0:
            return officeName(l.office);
        case 1:
            return number(l.opening);
        case 2:
            return number(l.issued);
        case 3:
            return number(l.writtenOff);
        case 4:
            return number(l.balance);
        }
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!card_ || !index.isValid())
            return {};
        if (role == Qt::DisplayRole)
            return cell(card_->offices[size_t(index.row())], index.column());
        if (role == Qt::TextAlignmentRole && index.column() >= 1)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
};

} // namespace reports

using namespace reports;

namespace {

QTableView* table(QWidget* parent, const char* name, const QString& accessible,
                  QAbstractItemModel* model)
{
    auto* t = ui::named(new QTableView(parent), name, accessible);
    t->setModel(model);
    ui::currentFollowsSelection(t);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

} // namespace

TForm_card::TForm_card(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_card"));
    setWindowTitle(QStringLiteral("карточка движения"));
    resize(900, 560);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(6, 0, 6, 6);
    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    top->setMenuBar(MainMenu1);
    QMenu* card = MainMenu1->addMenu(QStringLiteral("карточка"));
    card->setObjectName(QStringLiteral("Menu_card"));
    N_update = ui::action(card, "N_update", QStringLiteral("обновить"), QKeySequence(Qt::Key_F5));
    N_recount = ui::action(card, "N_recount", QStringLiteral("пересчитать остаток"));
    card->addSeparator();
    N_close = ui::action(card, "N_close", QStringLiteral("закрыть"));
    QMenu* print = MainMenu1->addMenu(QStringLiteral("печать"));
    print->setObjectName(QStringLiteral("N_print_menu"));
    N_excel =
        ui::action(print, "N_excel", QStringLiteral("в Excel"), QKeySequence(Qt::CTRL | Qt::Key_P));
    print->addSeparator();
    N_preview = ui::action(print, "N_preview", QStringLiteral("просмотр печати..."));
    N_print = ui::action(print, "N_print", QStringLiteral("печать..."));
    N_pdf = ui::action(print, "N_pdf", QStringLiteral("в PDF..."));

    Label_item = ui::named(new QLabel(this), "Label_item", QStringLiteral("номенклатура"));
    QFont big = Label_item->font();
    big.setBold(true);
    big.setPixelSize(16);
    Label_item->setFont(big);
    Label_item->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(Label_item);

    auto* balances = new QHBoxLayout;
    Label_ostatok = ui::named(new QLabel(this), "Label_ostatok", QStringLiteral("остаток в карточке"));
    Label_docs = ui::named(new QLabel(this), "Label_docs", QStringLiteral("остаток по документам"));
    Label_differs = ui::named(new QLabel(this), "Label_differs", QStringLiteral("расхождение"));
    QPalette red = Label_differs->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label_differs->setPalette(red);
    QFont bold = Label_differs->font();
    bold.setBold(true);
    Label_differs->setFont(bold);
    Button_recount = ui::named(new QPushButton(QStringLiteral("пересчитать остаток"), this),
                               "Button_recount", QStringLiteral("пересчитать остаток"));
    Button_recount->setAutoDefault(false);
    Button_recount->setToolTip(
        QStringLiteral("записать в карточку остаток по документам (приход минус РАСХОД)"));
    balances->addWidget(Label_ostatok);
    balances->addSpacing(24);
    balances->addWidget(Label_docs);
    balances->addSpacing(24);
    balances->addWidget(Label_differs);
    balances->addWidget(Button_recount);
    balances->addStretch(1);
    top->addLayout(balances);

    auto* period = new QHBoxLayout;
    CheckBox_period = ui::named(new QCheckBox(QStringLiteral("за период"), this), "CheckBox_period",
                                QStringLiteral("за период"));
    const QDate today = QDate::currentDate();
    DatePicker_from = ui::named(new ui::DatePicker(QDate(today.year(), today.month(), 1), this),
                                "DatePicker_from", QStringLiteral("с"));
    DatePicker_to =
        ui::named(new ui::DatePicker(today, this), "DatePicker_to", QStringLiteral("по"));
    Button_show = ui::named(new QPushButton(QStringLiteral("показать"), this), "Button_show",
                            QStringLiteral("показать"));
    Button_show->setAutoDefault(false);
    Label_note = ui::named(new QLabel(this), "Label_note", QStringLiteral("документов"));
    period->addWidget(CheckBox_period);
    auto* from = new QLabel(QStringLiteral("с"), this);
    from->setBuddy(DatePicker_from);
    period->addWidget(from);
    period->addWidget(DatePicker_from);
    auto* to = new QLabel(QStringLiteral("по"), this);
    to->setBuddy(DatePicker_to);
    period->addWidget(to);
    period->addWidget(DatePicker_to);
    period->addWidget(Button_show);
    period->addSpacing(24);
    period->addWidget(Label_note);
    period->addStretch(1);
    top->addLayout(period);

    docsModel_ = new CardDocsModel(this);
    officesModel_ = new CardOfficesModel(this);
    PageControl1 = ui::named(new QTabWidget(this), "PageControl1", QStringLiteral("страницы"));
    Grid_docs = table(PageControl1, "Grid_docs", QStringLiteral("документы"), docsModel_);
    Grid_offices = table(PageControl1, "Grid_offices", QStringLiteral("по отделам"), officesModel_);
    PageControl1->addTab(Grid_docs, QStringLiteral("документы"));
    PageControl1->addTab(Grid_offices, QStringLiteral("по отделам"));

    auto* chartPage = ui::named(new QSplitter(Qt::Horizontal, PageControl1), "Splitter_chart",
                                QStringLiteral("график"));
    Chart1 = ui::named(new QChartView(new QChart, chartPage), "Chart1",
                       QStringLiteral("график остатка"));
    Chart1->setRenderHint(QPainter::Antialiasing);
    Chart1->chart()->legend()->setAlignment(Qt::AlignBottom);
    List_offices = ui::named(new QListWidget(chartPage), "List_offices",
                             QStringLiteral("отделы на графике"));
    List_offices->setToolTip(QStringLiteral("отметьте отделы, чтобы показать их баланс"));
    chartPage->addWidget(Chart1);
    chartPage->addWidget(List_offices);
    chartPage->setStretchFactor(0, 1);
    chartPage->setStretchFactor(1, 0);
    chartPage->setSizes({700, 170});
    PageControl1->addTab(chartPage, QStringLiteral("график"));
    top->addWidget(PageControl1, 1);

    const int w = Grid_docs->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int widths[] = {11, 16, 8, 20, 10, 10, 10, 12};
    for (int c = 0; c < 8; ++c)
        Grid_docs->setColumnWidth(c, widths[c] * w + 12);
    Grid_offices->setColumnWidth(0, 22 * w);
    for (int c = 1; c < 5; ++c)
        Grid_offices->setColumnWidth(c, 12 * w);

    connect(N_update, &QAction::triggered, this, [this] { N_updateClick(); });
    connect(N_recount, &QAction::triggered, this, [this] { Button_recountClick(); });
    connect(Button_recount, &QPushButton::clicked, this, [this] { Button_recountClick(); });
    connect(N_close, &QAction::triggered, this, [this] { closeWindow(); });
    connect(N_excel, &QAction::triggered, this, [this] { N_excelClick(); });
    connect(N_preview, &QAction::triggered, this, [this] { printTo(PrintTarget::Preview); });
    connect(N_print, &QAction::triggered, this, [this] { printTo(PrintTarget::Printer); });
    connect(N_pdf, &QAction::triggered, this, [this] { printTo(PrintTarget::Pdf); });
    connect(Button_show, &QPushButton::clicked, this, [this] { Button_showClick(); });
    connect(CheckBox_period, &QCheckBox::toggled, this, [this] { Button_showClick(); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (PageControl1->currentIndex() == 2)
            buildChart();
    });
    connect(List_offices, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const auto series = Chart1->chart()->series();
        const int i = List_offices->row(item) + 1;
        if (i < series.size())
            series[i]->setVisible(item->checkState() == Qt::Checked);
    });
    setCloseOnEscape(true);
    // Placed now, not at the first show: tools that read the window see it as shown.
    top->activate();
}

bool TForm_card::load(qint64 itemId)
{
    CardItem item;
    std::vector<CardDoc> docs;
    try {
        ui::Hourglass busy;
        item = readItem(itemId);
        if (item.found)
            docs = readDocuments(itemId);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return false;
    }
    if (!item.found) {
        ui::dlg::showMessage(
            QStringLiteral("Номенклатуры id=%1 нет в таблице (удалена): карточка не обновлена")
                .arg(itemId));
        return false;
    }
    {
        if (id_ != itemId)
            recounted_ = false;
        id_ = itemId;
        docs_ = std::move(docs);
        card_ = buildCard(id_, item, docs_, card_.period);
    }
    showCard();
    return true;
}

void TForm_card::showFor(qint64 itemId)
{
    recounted_ = false;
    if (!load(itemId))
        return;
    showModal();
}

void TForm_card::showCard()
{
    const ItemCard& c = card_;
    Label_item->setText(QStringLiteral("%1   %2").arg(c.item.artikul, c.item.name));
    Label_ostatok->setText(QStringLiteral("остаток в карточке: %1")
                               .arg(c.item.ostatok ? number(*c.item.ostatok)
                                                   : QStringLiteral("(пусто)")));
    Label_docs->setText(QStringLiteral("по документам: %1").arg(number(c.documentsBalance)));
    Label_differs->setText(
        QStringLiteral("не совпадает с документами (разница %1)")
            .arg(number(static_cast<double>(
                RoundToFraction(10000, c.item.ostatok.value_or(0) - c.documentsBalance)))));
    Label_differs->setVisible(c.differs);
    Button_recount->setVisible(c.differs);
    N_recount->setEnabled(c.differs);
    if (c.period.on && c.documents == 0)
        Label_note->setText(QStringLiteral("за период с %1 по %2 документов нет")
                                .arg(db::formatDate(c.period.from), db::formatDate(c.period.to)));
    else
        Label_note->setText(QStringLiteral("документов: %1").arg(c.documents));
    docsModel_->setCard(&card_);
    officesModel_->setCard(&card_);
    chartBuilt_ = false;
    if (PageControl1->currentIndex() == 2)
        buildChart();
}

void TForm_card::buildChart()
{
    if (chartBuilt_)
        return;
    chartBuilt_ = true;
    curves_ = buildCurves(docs_, card_.period);
    QChart* chart = Chart1->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* a : chart->axes())
        chart->removeAxis(a);
    const QSignalBlocker quiet(List_offices);
    List_offices->clear();

    auto* x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("dd.MM.yyyy"));
    x->setObjectName(QStringLiteral("AxisX"));
    auto* y = new QValueAxis;
    y->setObjectName(QStringLiteral("AxisY"));
    y->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    qint64 lo = 0, hi = 0;
    double vlo = 0, vhi = 0;
    bool any = false;
    for (size_t i = 0; i < curves_.size(); ++i) {
        const Curve& c = curves_[i];
        auto* s = new QLineSeries;
        s->setName(i == 0 ? QStringLiteral("остаток склада") : officeName(c.name));
        // A step: the balance holds until the day that changes it.
        for (size_t k = 0; k < c.points.size(); ++k) {
            const qint64 t = c.points[k].first.startOfDay().toMSecsSinceEpoch();
            if (k > 0)
                s->append(double(t), c.points[k - 1].second);
            s->append(double(t), c.points[k].second);
            if (!any) {
                lo = hi = t;
                vlo = vhi = c.points[k].second;
                any = true;
            }
            lo = std::min(lo, t);
            hi = std::max(hi, t);
            vlo = std::min(vlo, c.points[k].second);
            vhi = std::max(vhi, c.points[k].second);
        }
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        if (i == 0) {
            QPen pen = s->pen();
            pen.setWidth(3);
            s->setPen(pen);
        } else {
            s->setVisible(false);
            auto* item = new QListWidgetItem(officeName(c.name), List_offices);
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(Qt::Unchecked);
        }
    }
    const qint64 day = 24 * 3600 * 1000LL;
    if (!any) {
        lo = QDate::currentDate().startOfDay().toMSecsSinceEpoch();
        hi = lo;
    }
    if (hi - lo < day) {
        lo -= day;
        hi += day;
    }
    x->setRange(QDateTime::fromMSecsSinceEpoch(lo), QDateTime::fromMSecsSinceEpoch(hi));
    x->setTickCount(std::clamp(int((hi - lo) / day) + 1, 2, 6));
    vlo = std::min(vlo, 0.0);
    if (vhi <= vlo)
        vhi = vlo + 1;
    y->setRange(vlo, vhi + (vhi - vlo) * 0.05);
    y->applyNiceNumbers();
    chart->setTitle(any ? QString() : QStringLiteral("документов нет"));
}

bool TForm_card::itemStillThere()
{
    try {
        if (readItem(id_).found)
            return true;
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return false;
    }
    ui::dlg::showMessage(
        QStringLiteral("Номенклатуры id=%1 нет в таблице (удалена): карточка не обновлена").arg(id_));
    return false;
}

void TForm_card::N_updateClick()
{
    load(id_);
}

void TForm_card::Button_showClick()
{
    CardPeriod p;
    p.on = CheckBox_period->isChecked();
    p.from = DatePicker_from->date();
    p.to = DatePicker_to->date();
    if (p.on && p.to < p.from) {
        ui::dlg::showMessage(QStringLiteral("Конец периода (%1) раньше его начала (%2): "
                                            "период не изменён")
                                 .arg(db::formatDate(p.to), db::formatDate(p.from)));
        return;
    }
    if (!p.on)
        p = CardPeriod{};
    card_ = buildCard(id_, card_.item, docs_, p);
    showCard();
}

void TForm_card::Button_recountClick()
{
    if (!itemStillThere())
        return;
    store::RecountResult r;
    try {
        ui::Hourglass busy;
        r = store::RecountItem(id_);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return;
    }
    if (r.outcome == store::RecountResult::Outcome::QueryFailed) {
        ui::dlg::showError(r.failedSql.join(QLatin1Char('\n')) + QLatin1Char('\n') + r.error);
        return;
    }
    if (r.outcome == store::RecountResult::Outcome::StoreFailed) {
        ui::dlg::showError(r.error);
        return;
    }
    if (r.changed > 0)
        recounted_ = true;
    load(id_);
}

QString TForm_card::title() const
{
    return QStringLiteral("карточка движения %1").arg(card_.item.artikul);
}

QList<QVariantList> TForm_card::sheetRows() const
{
    const ItemCard& c = card_;
    QList<QVariantList> rows;
    rows << QVariantList{QStringLiteral("карточка движения"), c.item.artikul, c.item.name};
    rows << QVariantList{QStringLiteral("остаток в карточке"),
                         c.item.ostatok ? QVariant(*c.item.ostatok) : QVariant()};
    rows << QVariantList{QStringLiteral("по документам"), c.documentsBalance};
    if (c.differs)
        rows << QVariantList{QStringLiteral("остаток в карточке не совпадает с документами")};
    if (c.period.on)
        rows << QVariantList{QStringLiteral("период"), c.period.from, c.period.to};
    else
        rows << QVariantList{QStringLiteral("период"), QStringLiteral("все документы")};
    rows << QVariantList{};
    rows << QVariantList(docTitles().begin(), docTitles().end());
    for (const CardRow& r : c.rows) {
        if (r.opening) {
            rows << QVariantList{c.period.from, QStringLiteral("остаток на начало"), {}, {}, {},
                                 {}, {}, r.balance};
            continue;
        }
        const auto opt = [](const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); };
        rows << QVariantList{r.doc.day.isValid() ? QVariant(r.doc.day) : QVariant(),
                             kindText(r.doc.kind, r.doc.otchet),
                             r.doc.id,
                             r.doc.party,
                             r.doc.zakaz,
                             opt(r.in),
                             opt(r.out),
                             r.balance};
    }
    rows << QVariantList{};
    rows << QVariantList(officeTitles().begin(), officeTitles().end());
    for (const OfficeLine& l : c.offices)
        rows << QVariantList{officeName(l.office), l.opening, l.issued, l.writtenOff, l.balance};
    return rows;
}

QString TForm_card::html() const
{
    const ItemCard& c = card_;
    const auto esc = [](const QString& s) { return s.toHtmlEscaped(); };
    QString h;
    h += QStringLiteral("<html><body style=\"font-size:8pt\">");
    h += QStringLiteral("<h3>карточка движения</h3><p><b>%1</b> &nbsp; %2</p>")
             .arg(esc(c.item.artikul), esc(c.item.name));
    h += QStringLiteral("<p>остаток в карточке: %1<br>по документам: %2")
             .arg(c.item.ostatok ? number(*c.item.ostatok) : QStringLiteral("(пусто)"),
                  number(c.documentsBalance));
    if (c.differs)
        h += QStringLiteral("<br><font color=\"red\"><b>остаток в карточке не совпадает с "
                            "документами</b></font>");
    h += QStringLiteral("<br>период: %1</p>")
             .arg(c.period.on ? QStringLiteral("с %1 по %2")
                                    .arg(db::formatDate(c.period.from), db::formatDate(c.period.to))
                              : QStringLiteral("все документы"));
    // Widths in per cent: left to itself the layout squeezes dates into two lines.
    const auto tableOf = [&](const QStringList& titles, const QList<int>& widths, int rows,
                             const std::function<QString(int, int)>& cell, int firstNumber) {
        QString t = QStringLiteral(
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
        for (int col = 0; col < titles.size(); ++col)
            t += QStringLiteral("<th style=\"white-space:nowrap\" width=\"%1%\">%2</th>").arg(widths.value(col)).arg(esc(titles[col]));
        t += QStringLiteral("</tr>");
        for (int r = 0; r < rows; ++r) {
            t += QStringLiteral("<tr>");
            for (int col = 0; col < titles.size(); ++col)
                t += QStringLiteral("<td style=\"white-space:nowrap\"%1>%2</td>")
                         .arg(col >= firstNumber ? QStringLiteral(" align=\"right\"") : QString(),
                              esc(cell(r, col)));
            t += QStringLiteral("</tr>");
        }
        return t + QStringLiteral("</table>");
    };
    h += tableOf(docTitles(), {12, 15, 6, 21, 10, 10, 10, 16}, int(c.rows.size()),
                 [&](int r, int col) { return CardDocsModel::cell(c, c.rows[size_t(r)], col); }, 5);
    h += QStringLiteral("<p>по отделам:</p>");
    h += tableOf(officeTitles(), {36, 16, 16, 16, 16}, int(c.offices.size()),
                 [&](int r, int col) { return CardOfficesModel::cell(c.offices[size_t(r)], col); }, 1);
    h += QStringLiteral("<p>напечатано %1</p></body></html>")
             .arg(db::formatDate(QDate::currentDate()));
    return h;
}

void TForm_card::N_excelClick()
{
    if (!itemStillThere())
        return;
    exchange::exportItemCard(sheetRows());
}

void TForm_card::printTo(PrintTarget target)
{
    if (!itemStillThere())
        return;
    printHtml(this, title(), html(), target);
}

namespace reports {

void installItemCard(TForm_nomen* list)
{
    QMenu* menu = reportsMenu(list->MainMenu1);
    QAction* a = menu->addAction(QStringLiteral("карточка движения"));
    a->setObjectName(QStringLiteral("N_card"));
    a->setShortcut(QKeySequence(Qt::Key_F9));
    QObject::connect(a, &QAction::triggered, list, [list] {
        db::Query* q = list->Query1;
        if (!q->isActive() || q->recNo() < 0) {
            ui::dlg::showMessage(QStringLiteral("Нет выбранной номенклатуры: список пуст"));
            return;
        }
        const int row = q->recNo();
        Form_card->showFor(q->asInteger(QStringLiteral("id")));
        if (Form_card->recounted()) {
            list->n_updateClick();
            list->Query1->moveTo(row);
        }
    });
}

} // namespace reports
