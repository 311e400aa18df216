#include "stocktaking/count_sheet.h"

#include "exchange/export.h"
#include "exchange/import.h"
#include "platform/db/error.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/error.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "reports/slips.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QSet>

namespace stocktaking {

namespace {

// The header row of the workbook's table; the import finds the table by it.
const QStringList kColumns = {QStringLiteral("№"),          QStringLiteral("Id"),
                              QStringLiteral("артикул"),    QStringLiteral("наименование"),
                              QStringLiteral("по учёту"),   QStringLiteral("фактически"),
                              QStringLiteral("расхождение")};
constexpr int kIdColumn = 2;
constexpr int kFaktColumn = 6;
// The row that tells which count a sheet belongs to: its text, then the number.
const QString kCountMark = QStringLiteral("инвентаризация №");

const QStringList kSignatures = {QStringLiteral("Материально ответственное лицо"),
                                 QStringLiteral("Председатель комиссии"),
                                 QStringLiteral("Члены комиссии")};

QString escaped(const QString& s)
{
    return s.toHtmlEscaped();
}

QString firm()
{
    const QString f = reports::firmName();
    return f.isEmpty() ? QStringLiteral("____________________") : f;
}

QString day(const Count& c)
{
    return c.started.date().toString(QStringLiteral("dd.MM.yyyy"));
}

QString cellText(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int
        || v.typeId() == QMetaType::LongLong)
        return number(v.toDouble());
    return v.toString().trimmed();
}

bool parseQuantity(const QVariant& v, double* out)
{
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int
        || v.typeId() == QMetaType::LongLong) {
        *out = v.toDouble();
        return true;
    }
    QString t = v.toString().trimmed();
    t.remove(QLatin1Char(' ')).remove(QChar(0xA0));
    bool ok = false;
    *out = QLocale(QLocale::Russian).toDouble(t, &ok);
    if (!ok)
        *out = QLocale::c().toDouble(t, &ok);
    return ok && std::isfinite(*out);
}

} // namespace

QString sheetHtml(const Count& c, const QVector<Line>& lines, bool result)
{
    QString h;
    h += QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body "
                        "style=\"font-family:sans-serif;font-size:10pt\">");
    h += QStringLiteral("<p>Организация: %1<br>Место хранения: %2</p>")
             .arg(escaped(firm()), escaped(c.place()));
    h += QStringLiteral("<h3 align=\"center\">ИНВЕНТАРИЗАЦИОННАЯ ОПИСЬ № %1</h3>").arg(c.id);
    h += QStringLiteral("<p align=\"center\">товарно-материальных ценностей на %1</p>").arg(day(c));
    if (result)
        h += QStringLiteral("<p>Результаты инвентаризации: %1</p>").arg(escaped(c.state));
    h += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
    for (const QString& col : kColumns)
        if (col != QLatin1String("Id"))
            h += QStringLiteral("<th>%1</th>").arg(escaped(col));
    h += QStringLiteral("</tr>");
    int n = 0;
    double shortage = 0, surplus = 0;
    for (const Line& l : lines) {
        const std::optional<double> diff = l.difference();
        QString fakt, d;
        if (result && l.fakt) {
            fakt = number(*l.fakt);
            d = number(*diff);
            (*diff < 0 ? shortage : surplus) += *diff;
        }
        const QString name =
            l.itemGone ? QStringLiteral("(номенклатура Id %1 удалена)").arg(l.item) : l.name;
        h += QStringLiteral(
                 "<tr><td align=\"right\">%1</td><td>%2</td><td>%3</td><td align=\"right\">%4</td>"
                 "<td align=\"right\">%5</td><td align=\"right\"%6>%7</td></tr>")
                 .arg(++n)
                 .arg(escaped(l.artikul), escaped(name), number(l.uchet), fakt,
                      diff && *diff < 0 && result ? QStringLiteral(" style=\"color:red\"")
                                                  : QString(),
                      d);
    }
    h += QStringLiteral("</table>");
    h += QStringLiteral("<p>Всего позиций: %1").arg(n);
    if (result)
        h += QStringLiteral("<br>Недостача: %1<br>Излишки: %2")
                 .arg(number(-shortage), number(surplus));
    h += QStringLiteral("</p><p>");
    for (const QString& s : kSignatures)
        h += QStringLiteral("%1: ____________________ / ____________________<br><br>")
                 .arg(escaped(s));
    h += QStringLiteral("</p></body></html>");
    return h;
}

bool printSheet(QWidget* parent, qint64 countId, reports::PrintTarget target, bool result)
{
    try {
        const Count c = count(countId);
        const QString title = (result ? QStringLiteral("результаты инвентаризации № %1")
                                      : QStringLiteral("инвентаризационная опись № %1"))
                                  .arg(c.id);
        return reports::printHtml(parent, title, sheetHtml(c, lines(countId), result), target);
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    return false;
}

QList<QVariantList> sheetRows(const Count& c, const QVector<Line>& lines)
{
    QList<QVariantList> rows;
    rows << QVariantList{QStringLiteral("Организация:"), QString(), firm()};
    rows << QVariantList{QStringLiteral("ИНВЕНТАРИЗАЦИОННАЯ ОПИСЬ")};
    rows << QVariantList{kCountMark, c.id};
    rows << QVariantList{QStringLiteral("Место хранения:"), QString(), c.place()};
    rows << QVariantList{QStringLiteral("Дата:"), QString(), day(c)};
    rows << QVariantList{};
    QVariantList head;
    for (const QString& col : kColumns)
        head << col;
    rows << head;
    int n = 0;
    for (const Line& l : lines) {
        QVariantList r{++n, l.item, l.artikul, l.itemGone ? QString() : l.name, l.uchet};
        if (l.fakt)
            r << *l.fakt << *l.difference();
        rows << r;
    }
    rows << QVariantList{};
    rows << QVariantList{QStringLiteral("Всего позиций:"), QString(), n};
    for (const QString& s : kSignatures)
        rows << QVariantList{}
             << QVariantList{s + QLatin1Char(':'), QString(),
                             QStringLiteral("____________________")};
    return rows;
}

QString exportSheet(qint64 countId)
{
    try {
        const Count c = count(countId);
        return exchange::exportRows(QStringLiteral("invent-%1").arg(c.id),
                                    sheetRows(c, lines(countId)));
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    return {};
}

bool importSheet(qint64 countId)
{
    const QString folder = exchange::exportFolder();
    const QString file =
        ui::dlg::openFileName(QString(), QDir(folder).exists() ? folder : QString());
    if (file.isEmpty())
        return false;
    try {
        sheet::Application excel;
        {
            ui::Hourglass busy;
            excel.openWorkbook(file);
        }
        const sheet::SheetData& s = excel.openedSheet();
        int mark = 0, header = 0;
        for (int r = 1; r <= s.lastRow() && !header; ++r) {
            if (cellText(s.value(r, 1)) == kCountMark)
                mark = r;
            if (cellText(s.value(r, 1)) == kColumns[0]
                && cellText(s.value(r, kIdColumn)) == kColumns[1]
                && cellText(s.value(r, kFaktColumn)) == kColumns[kFaktColumn - 1])
                header = r;
        }
        if (!header || !mark) {
            ui::dlg::showError(
                QStringLiteral("Лист \"%1\" — не инвентаризационная опись программы: нет строки "
                               "\"%2\" или заголовка таблицы. В Базу ничего не записано.")
                    .arg(s.name(), kCountMark));
            return false;
        }
        const QString own = cellText(s.value(mark, 2));
        if (own != QString::number(countId)) {
            ui::dlg::showError(
                QStringLiteral("Это опись инвентаризации № %1, а открыта инвентаризация № %2. "
                               "В Базу ничего не записано.")
                    .arg(own.isEmpty() ? QStringLiteral("?") : own)
                    .arg(countId));
            return false;
        }
        QSet<qint64> items;
        for (const Line& l : lines(countId))
            items << l.item;
        std::vector<exchange::ImportProblem> problems;
        QVector<std::pair<qint64, std::optional<double>>> found;
        QHash<qint64, int> rowOf;
        for (int r = header + 1; r <= s.lastRow(); ++r) {
            const QString key = cellText(s.value(r, kIdColumn));
            if (key.isEmpty())
                break; // the table ends at the first row without an Id
            bool ok = false;
            const qint64 id = key.toLongLong(&ok);
            if (!ok || !items.contains(id)) {
                problems.push_back(
                    {r, kIdColumn, kColumns[1], key,
                     ok ? QStringLiteral("такой номенклатуры нет в этой инвентаризации")
                        : QStringLiteral("Id должен быть целым числом")});
                continue;
            }
            if (rowOf.contains(id)) {
                problems.push_back({r, kIdColumn, kColumns[1], key,
                                    QStringLiteral("Id уже был в строке %1").arg(rowOf.value(id))});
                continue;
            }
            rowOf.insert(id, r);
            const QVariant v = s.value(r, kFaktColumn);
            const QString text = cellText(v);
            if (text.isEmpty())
                continue; // not counted on paper: the line stays as it is
            double q = 0;
            if (!parseQuantity(v, &q))
                problems.push_back(
                    {r, kFaktColumn, kColumns[kFaktColumn - 1], text, QStringLiteral("не число")});
            else if (q < 0)
                problems.push_back({r, kFaktColumn, kColumns[kFaktColumn - 1], text,
                                    QStringLiteral("количество не может быть отрицательным")});
            else
                found.append({id, q});
        }
        if (!problems.empty()) {
            ui::dlg::showError(exchange::problemReport(problems));
            return false;
        }
        {
            ui::Hourglass busy;
            setFakts(countId, found);
        }
        ui::dlg::showMessage(
            QStringLiteral("Готово!\nЗаписано \"фактически\" у позиций: %1").arg(found.size()));
        return true;
    } catch (const sheet::Error& e) {
        ui::dlg::showError(e.message());
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    }
    return false;
}

} // namespace stocktaking
