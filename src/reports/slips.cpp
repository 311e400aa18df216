#include "reports/slips.h"

#include "issues/rashodniki5.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/statement.h"
#include "platform/db/types.h"
#include "platform/process/settings.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "receipts/prihodniki.h"
#include "reports/card_data.h"
#include "reports/reports_menu.h"
#include "text/filters.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSet>

namespace reports {

namespace {

const QString kIssue = QStringLiteral("РАСХОД");
const QString kReport = QStringLiteral("ОТЧЕТ");

const QString kFirmKey = QStringLiteral("reports/firmName");

bool isReceipt(SlipKind kind) { return kind == SlipKind::Receipt; }

// Documents of deleted items stay in the tables and belong on the slip all the same.
QString selectHead(SlipKind kind)
{
    if (isReceipt(kind))
        return QStringLiteral(
            "select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, prihod.dayPR, prihod.ot, "
            "prihod.nomen_id from prihod left join nomen on prihod.nomen_id=nomen.id");
    return QStringLiteral(
        "select rashod.id, nomen.artikul, nomen.name, rashod.kolvo, rashod.dayR, rashod.office, "
        "rashod.nomen_id, rashod.ZakazN, rashod.otchet from rashod left join nomen on "
        "rashod.nomen_id=nomen.id");
}

QString table(SlipKind kind) { return isReceipt(kind) ? QStringLiteral("prihod") : QStringLiteral("rashod"); }

SlipRow readRow(const db::Statement& st, SlipKind kind)
{
    SlipRow r;
    r.id = st.columnInt64(0);
    r.item = st.columnInt64(6);
    const bool deleted = st.isNull(1) && st.isNull(2);
    r.artikul = st.columnText(1);
    r.name = deleted ? QStringLiteral("(позиция удалена из списка, код %1)").arg(st.columnText(6))
                     : st.columnText(2);
    if (!st.isNull(3)) {
        const double q = st.columnDouble(3);
        // A report keeps its quantity negated; the act lists what was written off.
        const bool report = !isReceipt(kind) && st.columnText(8) == kReport;
        r.amount = report ? -q : q;
        r.quantity = db::formatFloat(r.amount);
    }
    r.day = db::dateFromStorage(st.columnValue(4));
    r.party = st.columnText(5);
    if (!isReceipt(kind)) {
        r.order = st.columnText(7);
        r.otchet = st.columnText(8);
    }
    return r;
}

QVector<SlipRow> readAll(SlipKind kind, db::Statement& st)
{
    QVector<SlipRow> rows;
    while (st.step())
        rows << readRow(st, kind);
    return rows;
}

bool belongs(SlipKind kind, const SlipRow& r)
{
    switch (kind) {
    case SlipKind::Issue:
        return r.otchet == kIssue;
    case SlipKind::WriteOff:
        return r.otchet == kReport;
    case SlipKind::Receipt:
        return true;
    }
    return false;
}

QString kindRows(SlipKind kind)
{
    switch (kind) {
    case SlipKind::Issue:
        return QStringLiteral("расходников (РАСХОД)");
    case SlipKind::WriteOff:
        return QStringLiteral("отчётов (ОТЧЕТ)");
    case SlipKind::Receipt:
        return QStringLiteral("приходников");
    }
    return {};
}

QString partyWord(SlipKind kind)
{
    return isReceipt(kind) ? QStringLiteral("поставщик") : QStringLiteral("отдел");
}

QString partyName(SlipKind kind, const QString& party)
{
    if (!isReceipt(kind))
        return officeName(party);
    return party.isEmpty() ? QStringLiteral("(без поставщика)") : party;
}

QString esc(const QString& s) { return s.toHtmlEscaped(); }

// A line to sign on, with what the signer is written under it.
QString signature(const QString& role, const QString& who = {})
{
    const QString line = QStringLiteral("________________");
    return QStringLiteral("<tr><td width=\"46%\">%1%3</td>"
                          "<td width=\"24%\">%2<br><small>подпись</small></td>"
                          "<td width=\"30%\">%2<br><small>фамилия, инициалы</small></td></tr>")
        .arg(esc(role), line,
             who.isEmpty() ? QString() : QStringLiteral("<br><small>%1</small>").arg(esc(who)));
}

QPointer<QAction> issueMarked;
QPointer<QAction> receiptMarked;

} // namespace

QString slipTitle(SlipKind kind)
{
    switch (kind) {
    case SlipKind::Issue:
        return QStringLiteral("накладная на выдачу");
    case SlipKind::WriteOff:
        return QStringLiteral("акт списания");
    case SlipKind::Receipt:
        return QStringLiteral("приходная накладная");
    }
    return {};
}

QVector<SlipRow> readSlipRows(SlipKind kind, const QVector<qint64>& ids)
{
    if (ids.isEmpty())
        return {};
    QStringList list;
    for (qint64 id : ids)
        list << QString::number(id);
    const QString t = table(kind);
    db::Statement st = db::Database::instance().prepare(
        selectHead(kind)
        + QStringLiteral(" where %1.id in (%2) order by %1.id").arg(t, list.join(QLatin1Char(','))));
    return readAll(kind, st);
}

QVector<SlipRow> readSlipRowsOfDay(SlipKind kind, const QString& party, const QDate& day)
{
    const QString t = table(kind);
    const QString partyField = isReceipt(kind) ? QStringLiteral("ot") : QStringLiteral("office");
    const QString dayField = isReceipt(kind) ? QStringLiteral("dayPR") : QStringLiteral("dayR");
    // An empty office is stored as NULL or as empty text, whichever wrote it.
    // Parameters numbered without a gap: the server must know the type of each.
    const QString partyCond = party.isEmpty()
                                  ? QStringLiteral("(%1.%2 is null or %1.%2='')").arg(t, partyField)
                                  : QStringLiteral("%1.%2=?2").arg(t, partyField);
    db::Statement st = db::Database::instance().prepare(
        selectHead(kind)
        + QStringLiteral(" where %2.%3=?1 and %1 order by %2.id").arg(partyCond, t, dayField));
    st.bindText(1, db::dateToStorage(day));
    if (!party.isEmpty())
        st.bindText(2, party);
    return readAll(kind, st);
}

QString slipNumber(const QVector<SlipRow>& rows)
{
    if (rows.isEmpty())
        return {};
    qint64 first = rows.first().id;
    for (const SlipRow& r : rows)
        first = std::min(first, r.id);
    return rows.size() == 1 ? QString::number(first)
                            : QStringLiteral("%1/%2").arg(first).arg(rows.size());
}

QString makeSlip(SlipKind kind, const QVector<SlipRow>& rows, Slip* slip, int* skipped)
{
    Slip s;
    s.kind = kind;
    QStringList parties;
    QSet<QString> orders;
    QSet<qint64> items;
    double total = 0;
    for (const SlipRow& r : rows) {
        if (!belongs(kind, r))
            continue;
        s.rows << r;
        if (!parties.contains(r.party))
            parties << r.party;
        orders.insert(r.order);
        items.insert(r.item);
        total += r.amount;
        if (!s.date.isValid() || r.day > s.date)
            s.date = r.day;
    }
    // One order number for the slip only when every line has it.
    if (orders.size() == 1)
        s.order = *orders.begin();
    else
        s.orderColumn = orders.size() > 1;
    s.items = int(items.size());
    s.total = static_cast<double>(RoundToFraction(10000, total));
    if (skipped)
        *skipped = int(rows.size() - s.rows.size());
    if (s.rows.isEmpty())
        return QStringLiteral("нет %1 для документа «%2»").arg(kindRows(kind), slipTitle(kind));
    if (parties.size() > 1) {
        QStringList shown;
        for (const QString& p : parties)
            shown << partyName(kind, p);
        return (isReceipt(kind)
                    ? QStringLiteral("строки относятся к разным поставщикам: %1.\n"
                                     "Документ «%2» составляется на одного поставщика.")
                    : QStringLiteral("строки относятся к разным отделам: %1.\n"
                                     "Документ «%2» составляется на один отдел."))
            .arg(shown.join(QStringLiteral(", ")), slipTitle(kind));
    }
    s.party = parties.first();
    s.number = slipNumber(s.rows);
    s.firm = firmName();
    *slip = s;
    return {};
}

QString slipHtml(const Slip& s)
{
    const QString blank = QStringLiteral("______________________________");
    QString h;
    h += QStringLiteral("<html><body style=\"font-family: sans-serif; font-size: 10pt;\">");
    h += QStringLiteral("<p>%1</p>").arg(s.firm.isEmpty() ? blank : esc(s.firm));
    h += QStringLiteral("<h2 align=\"center\">%1 № %2</h2>")
             .arg(esc(slipTitle(s.kind).toUpper()), esc(s.number));
    h += QStringLiteral("<p align=\"center\">от %1</p>").arg(db::formatDate(s.date));
    QString party = s.party.isEmpty() ? blank : esc(s.party);
    switch (s.kind) {
    case SlipKind::Issue:
        h += QStringLiteral("<p>Отправитель: основной склад<br>Получатель (отдел): %1").arg(party);
        break;
    case SlipKind::WriteOff:
        h += QStringLiteral("<p>Отдел: %1").arg(party);
        break;
    case SlipKind::Receipt:
        h += QStringLiteral("<p>Поставщик: %1<br>Получатель: основной склад").arg(party);
        break;
    }
    if (!s.order.isEmpty())
        h += QStringLiteral("<br>Заказ №: %1").arg(esc(s.order));
    h += QStringLiteral("</p>");
    h += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">"
                        "<thead><tr><th width=\"6%\">№</th><th width=\"17%\">артикул</th>");
    h += s.orderColumn ? QStringLiteral("<th width=\"44%\">наименование</th>"
                                        "<th width=\"13%\">заказ №</th>")
                       : QStringLiteral("<th width=\"57%\">наименование</th>");
    h += QStringLiteral("<th width=\"20%\">количество</th></tr></thead>");
    int n = 0;
    for (const SlipRow& r : s.rows) {
        h += QStringLiteral("<tr><td align=\"right\">%1</td><td>%2</td><td>%3</td>")
                 .arg(++n)
                 .arg(esc(r.artikul), esc(r.name));
        if (s.orderColumn)
            h += QStringLiteral("<td>%1</td>").arg(esc(r.order));
        h += QStringLiteral("<td align=\"right\">%1</td></tr>").arg(esc(r.quantity));
    }
    h += QStringLiteral("</table>");
    h += QStringLiteral("<p>Всего наименований: %1<br>Общее количество: %2</p><br>")
             .arg(s.items)
             .arg(db::formatFloat(s.total));
    h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"8\">");
    switch (s.kind) {
    case SlipKind::Issue:
        h += signature(QStringLiteral("Выдал"), QStringLiteral("кладовщик"));
        h += signature(QStringLiteral("Получил"), QStringLiteral("представитель отдела"));
        break;
    case SlipKind::WriteOff:
        h += QStringLiteral("<tr><td colspan=\"3\">Комиссия в составе:</td></tr>");
        h += signature(QStringLiteral("Председатель комиссии"));
        h += signature(QStringLiteral("Член комиссии"));
        h += signature(QStringLiteral("Член комиссии"));
        h += signature(QStringLiteral("Материально ответственное лицо"));
        break;
    case SlipKind::Receipt:
        h += signature(QStringLiteral("Сдал"), QStringLiteral("поставщик"));
        h += signature(QStringLiteral("Принял"), QStringLiteral("кладовщик"));
        break;
    }
    h += QStringLiteral("</table></body></html>");
    return h;
}

QString firmName() { return proc::userSettings().value(kFirmKey).toString(); }

bool firmNameIsSet() { return proc::userSettings().contains(kFirmKey); }

void setFirmName(const QString& name)
{
    QSettings s = proc::settingsForWriting();
    s.setValue(kFirmKey, name);
    s.sync();
}

void askFirmName()
{
    const QString name = ui::dlg::inputBox(QStringLiteral("название фирмы"),
                                           QStringLiteral("Название фирмы для печатных документов:"),
                                           firmName())
                             .trimmed();
    if (!name.isEmpty())
        setFirmName(name);
}

namespace {

// The ids of the marked rows of a list, read from the rows the grid has shown.
QVector<qint64> markedIds(ui::DBGrid* grid, db::Query* query)
{
    QVector<qint64> ids;
    const int f = query->fieldIndex(QStringLiteral("id"));
    if (f < 0 || !query->isActive())
        return ids;
    for (int row : grid->selectedRows()) {
        const QVariant v = query->valueAt(row, f);
        if (!v.isNull())
            ids << v.toLongLong();
    }
    return ids;
}

bool sendSlip(QWidget* parent, SlipKind kind, const QVector<SlipRow>& rows, PrintTarget target)
{
    if (!firmNameIsSet())
        askFirmName();
    Slip slip;
    const QString problem = makeSlip(kind, rows, &slip);
    if (!problem.isEmpty()) {
        ui::dlg::showMessage(problem);
        return false;
    }
    const QString title = QStringLiteral("%1 № %2").arg(slipTitle(kind), slip.number);
    return printHtml(parent, title, slipHtml(slip), target);
}

bool printFrom(ui::Form* window, ui::DBGrid* grid, db::Query* query, SlipKind kind,
               SlipScope scope, PrintTarget target, const QString& partyField,
               const QString& dayField)
{
    QVector<SlipRow> rows;
    try {
        ui::Hourglass wait;
        if (scope == SlipScope::Marked) {
            rows = readSlipRows(kind, markedIds(grid, query));
        } else {
            if (!query->isActive() || query->isEmpty()) {
                ui::dlg::showMessage(QStringLiteral("список пуст: нет строки, по которой составить документ"));
                return false;
            }
            const QString party = query->value(partyField).toString();
            const QDate day = db::dateFromStorage(query->value(dayField));
            rows = readSlipRowsOfDay(kind, party, day);
            if (rows.isEmpty() || std::none_of(rows.begin(), rows.end(), [kind](const SlipRow& r) {
                    return belongs(kind, r);
                })) {
                ui::dlg::showMessage(QStringLiteral("нет %1 за %2, %3: %4")
                                         .arg(kindRows(kind), db::formatDate(day), partyWord(kind),
                                              partyName(kind, party)));
                return false;
            }
        }
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return false;
    }
    if (scope == SlipScope::Marked && rows.isEmpty()) {
        ui::dlg::showMessage(QStringLiteral("нет отмеченных строк"));
        return false;
    }
    return sendSlip(window, kind, rows, target);
}

void addTargets(QMenu* menu, const char* prefix, std::function<void(PrintTarget)> run)
{
    const struct {
        const char* suffix;
        QString caption;
        PrintTarget target;
    } items[] = {{"_preview", QStringLiteral("просмотр..."), PrintTarget::Preview},
                 {"_print", QStringLiteral("печать..."), PrintTarget::Printer},
                 {"_pdf", QStringLiteral("в PDF..."), PrintTarget::Pdf}};
    for (const auto& i : items) {
        QAction* a = menu->addAction(i.caption);
        a->setObjectName(QLatin1String(prefix) + QLatin1String(i.suffix));
        const PrintTarget t = i.target;
        QObject::connect(a, &QAction::triggered, menu, [run, t] { run(t); });
    }
}

// The scope choice of a window: marked rows, or the current row's whole day.
QAction* addScope(QMenu* menu, const QString& dayCaption)
{
    auto* group = new QActionGroup(menu);
    QAction* marked = menu->addAction(QStringLiteral("по отмеченным строкам"));
    marked->setObjectName(QStringLiteral("N_slip_marked"));
    QAction* day = menu->addAction(dayCaption);
    day->setObjectName(QStringLiteral("N_slip_day"));
    for (QAction* a : {marked, day}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    day->setChecked(true);
    QAction* firm = menu->addAction(QStringLiteral("название фирмы..."));
    firm->setObjectName(QStringLiteral("N_firm_name"));
    QObject::connect(firm, &QAction::triggered, menu, [] { askFirmName(); });
    return marked;
}

SlipScope scopeOf(const QPointer<QAction>& marked)
{
    return marked && marked->isChecked() ? SlipScope::Marked : SlipScope::Day;
}

} // namespace

bool printIssueSlip(SlipKind kind, SlipScope scope, PrintTarget target)
{
    TForm_rashodniki* w = Form_rashodniki;
    return printFrom(w, w->DBGrid1, w->Query1, kind, scope, target, QStringLiteral("office"),
                     QStringLiteral("dayR"));
}

bool printReceiptSlip(SlipScope scope, PrintTarget target)
{
    TForm_prihod* w = Form_prihod;
    return printFrom(w, w->DBGrid1, w->Query1, SlipKind::Receipt, scope, target,
                     QStringLiteral("ot"), QStringLiteral("dayPR"));
}

void installSlipMenus()
{
    if (Form_rashodniki) {
        Form_rashodniki->DBGrid1->setMultiSelect(true);
        QMenu* menu = reportsMenu(Form_rashodniki->MainMenu1);
        QMenu* issue = menu->addMenu(slipTitle(SlipKind::Issue));
        issue->setObjectName(QStringLiteral("N_slip_issue"));
        addTargets(issue, "N_slip_issue", [](PrintTarget t) {
            printIssueSlip(SlipKind::Issue, scopeOf(issueMarked), t);
        });
        QMenu* act = menu->addMenu(slipTitle(SlipKind::WriteOff));
        act->setObjectName(QStringLiteral("N_slip_act"));
        addTargets(act, "N_slip_act", [](PrintTarget t) {
            printIssueSlip(SlipKind::WriteOff, scopeOf(issueMarked), t);
        });
        menu->addSeparator();
        issueMarked = addScope(menu, QStringLiteral("всё по отделу за день"));
    }
    if (Form_prihod) {
        Form_prihod->DBGrid1->setMultiSelect(true);
        QMenu* menu = reportsMenu(Form_prihod->MainMenu1);
        QMenu* receipt = menu->addMenu(slipTitle(SlipKind::Receipt));
        receipt->setObjectName(QStringLiteral("N_slip_receipt"));
        addTargets(receipt, "N_slip_receipt", [](PrintTarget t) {
            printReceiptSlip(scopeOf(receiptMarked), t);
        });
        menu->addSeparator();
        receiptMarked = addScope(menu, QStringLiteral("всё от поставщика за день"));
    }
}

} // namespace reports
