#include "balances/office_bal.h"

#include "exchange/export.h"
#include "platform/db/changes.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/operations.h"
#include "platform/db/query.h"
#include "platform/ui/capitals.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "platform/ui/listfile.h"
#include "text/filters.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

TForm_office_bal* Form_office_bal = nullptr;

namespace {

// The office box's left edge in the panel, flush with the grid.
constexpr int kBoxStartX = 15;

QLineEdit* filterBox(QWidget* parent, const char* name, const QString& columnTitle)
{
    auto* e = ui::named(new QLineEdit(parent), name, columnTitle);
    e->setValidator(new ui::Capitals(e));
    return e;
}

// The type as an SQL string literal: a quote inside it is matched as a character.
QString quoted(const QString& text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

} // namespace

TForm_office_bal::TForm_office_bal(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_office_bal"));
    setWindowTitle(QStringLiteral("балансы офисов"));
    resize(704, 292);

    MainMenu1 = ui::named(new QMenuBar(this), "MainMenu1", QStringLiteral("меню"));
    N1 = MainMenu1->addMenu(QStringLiteral("таблица"));
    N1->setObjectName(QStringLiteral("N1"));
    N_update = ui::action(N1, "N_update", QStringLiteral("обновить"), Qt::Key_F5);
    N1->addSeparator();
    Excell1 = ui::action(N1, "Excell1", QStringLiteral("печать в Excell"), Qt::CTRL | Qt::Key_P);
    N_save_width = ui::action(N1, "N_save_width", QStringLiteral("запомнить ширину колонок"),
                              Qt::Key_F2);
    N_show_nul = ui::action(N1, "N_show_nul", QStringLiteral("показывать нули"));
    N_show_nul->setCheckable(true);
    N_show_nul->setChecked(true);

    Panel1 = ui::named(new QWidget(this), "Panel1", QStringLiteral("условия и фильтры"));
    Panel1->setFixedHeight(89);
    CheckBox1 = ui::named(new QCheckBox(QStringLiteral("Условие тип расходника"), Panel1),
                          "CheckBox1", QStringLiteral("Условие тип расходника"));
    CheckBox1->setGeometry(8, 10, 190, 17);
    CheckBox1->setChecked(true);
    ComboBox2 =
        ui::named(new QComboBox(Panel1), "ComboBox2", QStringLiteral("Условие тип расходника"));
    ComboBox2->addItems({QStringLiteral("="), QStringLiteral("<>")});
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->setGeometry(200, 8, 49, 21);
    ComboBox1 = ui::named(new QComboBox(Panel1), "ComboBox1", QStringLiteral("тип расходника"));
    ComboBox1->setGeometry(256, 8, 145, 21);
    Edit1 = filterBox(Panel1, "Edit1", QStringLiteral("отдел"));
    Edit2 = filterBox(Panel1, "Edit2", QStringLiteral("артикул"));
    Edit3 = filterBox(Panel1, "Edit3", QStringLiteral("нименование"));
    int x = kBoxStartX;
    for (QLineEdit* e : {Edit1, Edit2, Edit3}) {
        e->setGeometry(x, 64, 120, 21);
        x += 120;
    }

    DBGrid1 = ui::named(new ui::DBGrid(this), "DBGrid1", QStringLiteral("балансы офисов"));
    // The first column starts where the office box does.
    DBGrid1->setIndicatorWidth(kBoxStartX);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MainMenu1);
    layout->addWidget(Panel1);
    layout->addWidget(DBGrid1, 1);

    Query1 = new db::Query(this);
    Query1->setObjectName(QStringLiteral("Query1"));
    Query1->setFieldDisplay(QStringLiteral("office"), QStringLiteral("отдел"), 15);
    Query1->setFieldDisplay(QStringLiteral("artikul"), QStringLiteral("артикул"), 15);
    Query1->setFieldDisplay(QStringLiteral("name"), QStringLiteral("нименование"), 50);
    Query1->setFieldDisplay(QStringLiteral("SUM OF kolvo"), QStringLiteral("на балансе"), 10);
    // A balance is summed from quantities with decimals: rounded as the stock
    // balance is, a fully reported office shows 0, not a float residue.
    Query1->setRoundedSums(10000);
    Query2 = new db::Query(this);
    Query2->setObjectName(QStringLiteral("Query2"));
    DBGrid1->setQuery(Query1);

    FormCreate();

    // Connected after the type list is filled: choosing its first entry at creation
    // is no refresh.
    connect(N_update, &QAction::triggered, this, &TForm_office_bal::N_updateClick);
    connect(N_save_width, &QAction::triggered, this, &TForm_office_bal::N_save_widthClick);
    connect(Excell1, &QAction::triggered, this, [this] { exchange::exportOfficeBalances(*Query1); });
    connect(N_show_nul, &QAction::triggered, this, &TForm_office_bal::N_show_nulClick);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm_office_bal::CheckBox1Click);
    for (QComboBox* c : {ComboBox1, ComboBox2})
        connect(c, &QComboBox::currentIndexChanged, this, &TForm_office_bal::ComboBox1Change);
    for (QLineEdit* e : {Edit1, Edit2, Edit3})
        connect(e, &QLineEdit::textChanged, this, &TForm_office_bal::Edit1Change);
    connect(&db::ChangeFeed::instance(), &db::ChangeFeed::changed, this, &TForm_office_bal::otherCopyChanged);
}

void TForm_office_bal::otherCopyChanged(const QStringList& tables)
{
    if (!isVisible() || !Query1->isActive()
        || !(tables.contains(QStringLiteral("rashod")) || tables.contains(QStringLiteral("nomen"))))
        return;
    // The same office and item stay current, looked for near their old place.
    const int row = Query1->recNo();
    QStringList key;
    if (row >= 0)
        for (int c = 0; c < 3 && c < Query1->fieldCount(); ++c)
            key << Query1->asString(c);
    N_updateClick();
    if (row < 0 || !Query1->isActive())
        return;
    for (int d = 0; d <= 200; ++d) {
        for (int r : {row - d, row + d}) {
            if (r < 0 || (d == 0 && r != row) || !Query1->moveTo(r))
                continue;
            QStringList here;
            for (int c = 0; c < key.size(); ++c)
                here << Query1->asString(c);
            if (here == key)
                return;
        }
    }
    if (!Query1->moveTo(row))
        Query1->last();
}

void TForm_office_bal::FormCreate()
{
    // Types that appear later are offered after the next start only.
    Query2->close();
    Query2->setSql({QStringLiteral(" select distinct(typ)  "), QStringLiteral(" from rashod "),
                    QStringLiteral(" ")});
    Query2->setEngineSql(db::ops().typeListSql());
    try {
        ui::Hourglass wait;
        Query2->open();
        for (Query2->first(); !Query2->eof(); Query2->next())
            ComboBox1->addItem(Query2->asString(0));
    } catch (const db::Error&) {
        Query2->close();
        ui::dlg::showMessage(Query2->sqlText());
        return;
    }
    Query2->close();
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    ComboBox2->setCurrentIndex(0);
}

void TForm_office_bal::formShow()
{
    N_updateClick();
    if (!fitted_) {
        fitted_ = true;
        FitWidthToColumns();
    }
}

// At its first showing the window grows to hold every column, so that the balance
// column is in sight without scrolling; later the user's size stays.
void TForm_office_bal::FitWidthToColumns()
{
    int need = DBGrid1->verticalHeader()->isVisible() ? DBGrid1->verticalHeader()->width() : 0;
    for (int c = 0; c < DBGrid1->columnCount(); ++c)
        need += DBGrid1->columnWidthPx(c);
    need += DBGrid1->verticalScrollBar()->sizeHint().width() + 2 * DBGrid1->frameWidth();
    const int extra = need - DBGrid1->width();
    if (extra <= 0)
        return;
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    int w = width() + extra;
    if (screen.isValid())
        w = std::min(w, screen.width());
    resize(w, height());
    centerOnScreen();
}

QStringList TForm_office_bal::BuildSql() const
{
    QStringList sql = {
        QStringLiteral(" select rashod.office, nomen.artikul, nomen.name, "),
        QStringLiteral("         sum(rashod.kolvo)"),
        QStringLiteral("         "),
        QStringLiteral(" from rashod, nomen"),
        QStringLiteral(" where rashod.nomen_id=nomen.id"),
    };
    if (CheckBox1->isChecked())
        sql << QStringLiteral(" and rashod.typ") + ComboBox2->currentText()
                   + quoted(ComboBox1->currentText());
    sql << QStringLiteral(" ");
    sql << QStringLiteral("  ") + AddUpperLikeFilter(QStringLiteral("office"), Edit1->text())
               + AddUpperLikeFilter(QStringLiteral("Artikul"), Edit2->text())
               + AddUpperLikeFilter(QStringLiteral("name"), Edit3->text());
    sql << QStringLiteral("group by rashod.office, nomen.artikul, nomen.name ");
    sql << QStringLiteral(" ");
    if (!N_show_nul->isChecked())
        sql << QStringLiteral(" having sum(rashod.kolvo)<>0 ");
    sql << QStringLiteral(" ");
    return sql;
}

QString TForm_office_bal::KeptSql() const
{
    db::KeptBalanceQuery q;
    q.byType = CheckBox1->isChecked();
    q.typeOp = ComboBox2->currentText();
    q.type = ComboBox1->currentText();
    q.officeFilter = AddUpperLikeFilter(QStringLiteral("office"), Edit1->text());
    q.itemFilter = AddUpperLikeFilter(QStringLiteral("Artikul"), Edit2->text())
                   + AddUpperLikeFilter(QStringLiteral("name"), Edit3->text());
    q.showZeros = N_show_nul->isChecked();
    return db::ops().keptOfficeBalanceSql(q);
}

void TForm_office_bal::N_updateClick()
{
    db::ChangeFeed::instance().start();
    Query1->close();
    Query1->setSql(BuildSql());
    Query1->setEngineSql(KeptSql());
    try {
        ui::Hourglass wait;
        Query1->open();
    } catch (const db::Error&) {
        // Shown as the window built it; the grid stays empty until a refresh succeeds.
        ui::dlg::showMessage(Query1->sqlText());
        return;
    }
    ApplyColumnWidths();
    PlaceFilterBoxes();
}

QString TForm_office_bal::widthFilePath() const
{
    return QDir(db::Database::instance().directory()).filePath(widthFileName());
}

void TForm_office_bal::ApplyColumnWidths()
{
    const QString path = widthFilePath();
    if (!ui::columnWidthsKept(path)) {
        ui::writeColumnWidths(path, {});
        return;
    }
    QStringList lines;
    if (!ui::readColumnWidths(path, &lines))
        return;
    const int n = std::min<int>(DBGrid1->columnCount(), lines.size());
    for (int c = 0; c < n; ++c) {
        bool ok = false;
        const int px = lines.at(c).trimmed().toInt(&ok);
        if (ok && px >= 0)
            DBGrid1->setColumnWidthPx(c, px);
    }
}

void TForm_office_bal::PlaceFilterBoxes()
{
    int x = kBoxStartX;
    int col = 0;
    for (QLineEdit* e : {Edit1, Edit2, Edit3}) {
        if (col >= DBGrid1->columnCount())
            break;
        const int w = DBGrid1->columnWidthPx(col++);
        e->setGeometry(x, e->y(), w, e->height());
        x += w;
    }
}

void TForm_office_bal::N_save_widthClick()
{
    // A closed query has no columns: the saved widths stay as they are.
    if (Query1->isActive()) {
        QStringList widths;
        for (int c = 0; c < Query1->fieldCount(); ++c)
            widths << QString::number(DBGrid1->columnWidthPx(c));
        QString error;
        if (!ui::writeColumnWidths(widthFilePath(), widths, &error)) {
            ui::dlg::showError(
                QStringLiteral("Не удалось записать файл \"%1\": %2").arg(widthFileName(), error));
            return;
        }
    }
    N_updateClick();
}

void TForm_office_bal::N_show_nulClick()
{
    N_updateClick();
}

void TForm_office_bal::CheckBox1Click()
{
    const bool on = CheckBox1->isChecked();
    ComboBox1->setVisible(on);
    ComboBox2->setVisible(on);
    N_updateClick();
}

void TForm_office_bal::Edit1Change()
{
    N_updateClick();
}

void TForm_office_bal::ComboBox1Change()
{
    N_updateClick();
}
