#include "exchange/import.h"

#include "exchange/cells.h"
#include "exchange/export.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/history.h"
#include "platform/db/statement.h"
#include "platform/db/table.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/error.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "store/tables.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace exchange {

namespace {

constexpr int kColumnsRead = 10;
constexpr int kProblemsShown = 20;

struct FieldColumn {
    int column;
    const char* field;
    bool required = false;
};

struct Kind {
    const char* question;
    db::Table& (*table)();
    const char* idQuery;
    bool upperAdd; // "ADD" adds too
    std::vector<FieldColumn> fields;
};

const Kind& itemKind()
{
    static const Kind k{
        "А Вы точно знаете Что Делаете? \n данная операция может испортить всю Базу!!!",
        &store::nomenTable,
        "select id from nomen",
        false,
        {{2, "Pg"}, {3, "Artikul"}, {4, "Name"}, {5, "Strana"}, {8, "Typ"}, {9, "Notes"}}};
    return k;
}

const Kind& documentKind()
{
    static const Kind k{"Данная операция загрузит поправленные док-ы\nиз файла Excell \nЭтот файл "
                        "ДОЖЕН соответствовать "
                        "структуре файла \nполученного при выгрузки в Excell \nесли на месте поля "
                        "ID поставить ADD  \nто "
                        "запись добавляется... ",
                        &store::rashodTable,
                        "select id from rashod",
                        true,
                        {{2, "Nomen_id", true},
                         {3, "Typ"},
                         {4, "DayR"},
                         {5, "Kolvo"},
                         {6, "ZakazN"},
                         {7, "Office"},
                         {8, "Otchet"},
                         {9, "Notes"}}};
    return k;
}

const QString kConfirm = QStringLiteral("тот ли файл Отрылся? \n внести изменения в  Базу?");

const QString kNoValueHint = QStringLiteral(
    "формула без вычисленного значения — откройте книгу в табличной программе и сохраните её");
// A document without its item is in no list, and no editor leaves one so.
const QString kRequiredHint = QStringLiteral("пусто: у документа должна быть номенклатура");

// Whether the field takes the text, by the rules the cursor parses it with.
QString refusal(const db::FieldDef& f, const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    switch (f.type) {
    case db::FieldType::Float: {
        double d = 0;
        return db::parseFloat(text, &d) ? QString() : QStringLiteral("не число");
    }
    case db::FieldType::Integer: {
        // The tables' integer fields hold 4 bytes.
        bool ok = false;
        const qint64 n = text.trimmed().toLongLong(&ok);
        if (!ok)
            return QStringLiteral("не целое число");
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            return QStringLiteral("вне пределов поля (от %1 до %2)")
                .arg(std::numeric_limits<qint32>::min())
                .arg(std::numeric_limits<qint32>::max());
        return {};
    }
    case db::FieldType::Date: {
        QDate d;
        return db::parseDate(text, &d) ? QString() : QStringLiteral("не дата");
    }
    case db::FieldType::AutoInc:
        return QStringLiteral("поле только для чтения");
    case db::FieldType::String:
    case db::FieldType::Memo:
        break;
    }
    return {};
}

// A key of digits with an optional sign, as the conversion to an integer takes it.
bool parseKey(const QString& key, qint64* id)
{
    const QString k = key.trimmed();
    if (k.isEmpty())
        return false;
    for (int i = 0; i < k.size(); ++i) {
        const QChar c = k.at(i);
        if (!(c.unicode() >= '0' && c.unicode() <= '9')
            && !(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'))))
            return false;
    }
    bool ok = false;
    *id = k.toLongLong(&ok);
    return ok;
}

} // namespace

QString problemReport(const std::vector<ImportProblem>& problems)
{
    QString text = QStringLiteral("Книга не загружена: в Базу ничего не записано.\n"
                                  "Исправьте эти ячейки и загрузите книгу снова:");
    for (size_t i = 0; i < problems.size() && i < size_t(kProblemsShown); ++i) {
        const ImportProblem& p = problems[i];
        const QString where = p.field.isEmpty()
                                  ? QStringLiteral("строка %1, столбец %2").arg(p.row).arg(p.column)
                                  : QStringLiteral("строка %1, столбец %2 (%3)")
                                        .arg(p.row)
                                        .arg(p.column)
                                        .arg(p.field);
        text += QStringLiteral("\n%1: \"%2\" — %3").arg(where, p.text, p.why);
    }
    if (problems.size() > size_t(kProblemsShown))
        text += QStringLiteral("\n... и ещё %1").arg(problems.size() - size_t(kProblemsShown));
    return text;
}

namespace {

// Read by a reader of its own, in one pass: a list query keeps pages of every
// column for a grid.
QSet<qint64> existingIds(const char* statement)
{
    db::Statement st = db::Database::instance().prepare(QString::fromUtf8(statement));
    QSet<qint64> ids;
    while (st.step())
        ids.insert(st.columnInt64(0));
    return ids;
}

void bringOwnWindowsToFront()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (QWidget* w = QApplication::activeWindow()) {
        w->raise();
        w->activateWindow();
    }
}

ImportLayout layoutOf(const Kind& kind, const db::Table& table)
{
    ImportLayout layout;
    layout.upperAdd = kind.upperAdd;
    for (const FieldColumn& fc : kind.fields)
        layout.fields.push_back(
            {fc.column, table.fieldDef(QString::fromLatin1(fc.field)), fc.required});
    return layout;
}

bool isAddKey(const QString& key, const ImportLayout& layout)
{
    return key == QLatin1String("add") || (layout.upperAdd && key == QLatin1String("ADD"));
}

// The rows the import reads: from row 2 down to the first row whose column 1 is
// empty (a formula there without a value is not empty, but a bad key).
int dataRows(const sheet::SheetData& s)
{
    int row = 2;
    while (!cellText(s.value(row, 1)).isEmpty() || s.formulaWithoutValue(row, 1))
        ++row;
    return row - 2;
}

// Why a text cannot be stored as it reads: a half of a UTF-16 surrogate pair (an
// "_xD800_" escape) would be stored as "?", a character XML forbids (a control
// character, code 0 among them) is no text a field should hold.
QString garbledText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        const QString code = QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'));
        if (QChar::isSurrogate(c))
            return QStringLiteral("половина суррогатной пары UTF-16 (U+%1) без второй: текст "
                                  "испорчен")
                .arg(code);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
            return QStringLiteral("символ U+%1, недопустимый в тексте книги").arg(code);
    }
    return {};
}

// Whether the row is written (a new record, or one of the table's Ids).
bool rowWritten(const SheetRow& r, const ImportLayout& layout, const QSet<qint64>& ids)
{
    qint64 id = 0;
    return isAddKey(r.cells.at(0), layout) || (parseKey(r.cells.at(0), &id) && ids.contains(id));
}

// The garbled texts of the rows written, as bad cells.
void addGarbledCells(const std::vector<SheetRow>& rows, const ImportLayout& layout,
                     const QSet<qint64>& ids, std::vector<ImportProblem>* problems)
{
    for (const SheetRow& r : rows) {
        if (!rowWritten(r, layout, ids))
            continue;
        for (const ImportField& f : layout.fields) {
            const QString& text = r.cells.at(f.column - 1);
            if (const QString why = garbledText(text); !why.isEmpty())
                problems->push_back({r.row, f.column, f.def.name, text, why});
        }
    }
}

// Quantities whose sums would leave the range of a real number: the office
// balance kept from the documents and the recount add an item's quantities up, and
// an infinite balance is no balance. An item's sum is bounded by the sum of the
// magnitudes of its quantities in both document tables and on the sheet; summed
// scaled down, so that the bound itself stays finite.
void addOverflowingSums(const std::vector<SheetRow>& rows, const ImportLayout& layout,
                        const QSet<qint64>& ids, std::vector<ImportProblem>* problems)
{
    const ImportField* item = nullptr;
    const ImportField* quantity = nullptr;
    for (const ImportField& f : layout.fields) {
        if (f.def.name.compare(QLatin1String("Nomen_id"), Qt::CaseInsensitive) == 0)
            item = &f;
        else if (f.def.name.compare(QLatin1String("Kolvo"), Qt::CaseInsensitive) == 0)
            quantity = &f;
    }
    if (!item || !quantity)
        return;
    constexpr double kScale = 1e-300;
    constexpr double kLimit = std::numeric_limits<double>::max() * kScale;
    QSet<qint64> items;
    for (const SheetRow& r : rows) {
        bool ok = false;
        const qint64 id = r.cells.at(item->column - 1).trimmed().toLongLong(&ok);
        if (ok && rowWritten(r, layout, ids))
            items.insert(id);
    }
    QHash<qint64, double> sums; // item -> scaled sum of magnitudes
    QList<qint64> list(items.begin(), items.end());
    for (qsizetype at = 0; at < list.size(); at += 500) {
        QStringList in;
        for (const qint64 id : list.mid(at, 500))
            in << QString::number(id);
        const QString where = QStringLiteral(" where Nomen_id in (%1) group by Nomen_id")
                                  .arg(in.join(QLatin1Char(',')));
        for (const char* table : {"prihod", "rashod"}) {
            db::Statement st = db::Database::instance().prepare(
                QStringLiteral("select Nomen_id, sum(abs(Kolvo) * 1e-300) from %1%2")
                    .arg(QLatin1String(table), where));
            while (st.step())
                sums[st.columnInt64(0)] += st.columnDouble(1);
        }
    }
    for (const SheetRow& r : rows) {
        double q = 0;
        bool ok = false;
        const qint64 id = r.cells.at(item->column - 1).trimmed().toLongLong(&ok);
        if (!ok || !rowWritten(r, layout, ids)
            || !db::parseFloat(r.cells.at(quantity->column - 1), &q))
            continue;
        double& sum = sums[id];
        sum += std::abs(q) * kScale;
        if (sum > kLimit)
            problems->push_back({r.row, quantity->column, quantity->def.name,
                                 r.cells.at(quantity->column - 1),
                                 QStringLiteral("сумма количеств товара %1 вышла бы за пределы "
                                                "числа (больше %2)")
                                     .arg(id)
                                     .arg(std::numeric_limits<double>::max())});
    }
}

// The confirmation names the sheet read, as a workbook may open on another one;
// where nothing shows the workbook, also the file and its number of data rows.
QString confirmation(const sheet::Application& excel, const QString& file)
{
    const sheet::SheetData& s = excel.openedSheet();
    if (excel.shown())
        return QStringLiteral("Читается лист \"%1\".\n\n").arg(s.name()) + kConfirm;
    return QStringLiteral("Книга: %1\nЧитается лист \"%2\", строк данных: %3\n\n")
               .arg(QDir::toNativeSeparators(file), s.name())
               .arg(dataRows(s))
           + kConfirm;
}

// "Готово!" and below it what was done.
QString doneReport(const ImportPlan& plan, const ImportCounts& counts)
{
    // A record deleted since the check is skipped as an Id not in the table.
    std::vector<qint64> skipped = plan.skipped;
    skipped.insert(skipped.end(), counts.gone.begin(), counts.gone.end());
    QString text = QStringLiteral("Готово!\nОбновлено записей: %1\nЗаписей без изменений: %2\n"
                                  "Добавлено записей: %3\n"
                                  "Пропущено строк с Id, которого нет в Базе: %4")
                       .arg(counts.changed)
                       .arg(counts.unchanged)
                       .arg(counts.added)
                       .arg(skipped.size());
    if (!skipped.empty()) {
        QStringList ids;
        for (size_t i = 0; i < skipped.size() && i < size_t(kProblemsShown); ++i)
            ids << QString::number(skipped[i]);
        text += QStringLiteral(" (Id ") + ids.join(QStringLiteral(", "));
        if (skipped.size() > size_t(kProblemsShown))
            text += QStringLiteral(" и ещё %1").arg(skipped.size() - size_t(kProblemsShown));
        text += QLatin1Char(')');
    }
    return text;
}

bool run(const Kind& kind, const std::function<void()>& refresh)
{
    if (ui::dlg::ask(QString::fromUtf8(kind.question), ui::dlg::Icon::Warning,
                     ui::dlg::Ok | ui::dlg::Cancel)
        != ui::dlg::Ok)
        return false;
    const QString folder = exportFolder();
    const QString file =
        ui::dlg::openFileName(QString(), QDir(folder).exists() ? folder : QString());
    if (file.isEmpty())
        return false;
    try {
        sheet::Application excel;
        excel.setVisible(true);
        {
            ui::Hourglass busy;
            excel.openWorkbook(file);
        }
        if (excel.openedSheet().isEmpty()) {
            ui::dlg::showError(
                QStringLiteral(
                    "Лист \"%1\" книги пуст: загружать нечего. В Базу ничего не записано.")
                    .arg(excel.openedSheet().name()));
            return false;
        }
        if (ui::dlg::ask(confirmation(excel, file), ui::dlg::Icon::Warning,
                         ui::dlg::Ok | ui::dlg::Cancel)
            != ui::dlg::Ok)
            return false;
        bringOwnWindowsToFront();
        db::Table& table = kind.table();
        ImportPlan plan;
        ImportCounts counts;
        {
            ui::Hourglass busy;
            table.open();
            const ImportLayout layout = layoutOf(kind, table);
            const QSet<qint64> ids = existingIds(kind.idQuery);
            const std::vector<SheetRow> rows = readSheet(excel.openedSheet(), layout);
            std::vector<ImportProblem> problems = checkSheet(rows, layout, ids);
            addGarbledCells(rows, layout, ids, &problems);
            if (problems.empty())
                addOverflowingSums(rows, layout, ids, &problems);
            std::stable_sort(problems.begin(), problems.end(),
                             [](const ImportProblem& a, const ImportProblem& b) {
                                 return a.row != b.row ? a.row < b.row : a.column < b.column;
                             });
            if (!problems.empty()) {
                ui::dlg::showError(problemReport(problems));
                return false;
            }
            plan = planSheet(rows, layout, ids);
            counts = writePlan(table, layout, plan);
        }
        if (refresh)
            refresh();
        ui::dlg::showMessage(doneReport(plan, counts));
        return true;
    } catch (const sheet::Error& e) {
        ui::dlg::showError(e.message());
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    } catch (const std::exception& e) {
        ui::dlg::showError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

} // namespace

bool importItems(const std::function<void()>& refresh)
{
    return run(itemKind(), refresh);
}

bool importDocuments(const std::function<void()>& refresh)
{
    return run(documentKind(), refresh);
}

ImportLayout itemLayout(const db::Table& nomen)
{
    return layoutOf(itemKind(), nomen);
}

ImportLayout documentLayout(const db::Table& rashod)
{
    return layoutOf(documentKind(), rashod);
}

std::vector<SheetRow> readSheet(const sheet::SheetData& sheet, const ImportLayout& layout)
{
    // Columns 1 to 10 are read; those no field takes are not needed as texts.
    std::vector<bool> used(kColumnsRead + 1, false);
    used[1] = true;
    for (const ImportField& f : layout.fields)
        used[size_t(f.column)] = true;
    std::vector<SheetRow> rows;
    QString formula;
    for (int row = 2;; ++row) {
        SheetRow r;
        r.row = row;
        r.cells.reserve(kColumnsRead);
        for (int c = 1; c <= kColumnsRead; ++c)
            r.cells << (used[size_t(c)] ? cellText(sheet.value(row, c)) : QString());
        for (int c = 1; c <= kColumnsRead; ++c)
            if (used[size_t(c)] && r.cells.at(c - 1).isEmpty()
                && sheet.formulaWithoutValue(row, c, &formula))
                r.formulas.insert(c, formula);
        if (r.cells.at(0).isEmpty() && !r.formulas.contains(1))
            break;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<ImportProblem> checkSheet(const std::vector<SheetRow>& rows, const ImportLayout& layout,
                                      const QSet<qint64>& ids)
{
    std::vector<ImportProblem> problems;
    const QString addHint = layout.upperAdd
                                ? QStringLiteral("не номер записи (Id) и не add или ADD")
                                : QStringLiteral("не номер записи (Id) и не add");
    QHash<qint64, std::vector<int>> rowsOf; // sheet rows of each Id to be written
    for (const SheetRow& r : rows) {
        const QString& key = r.cells.at(0);
        if (key.isEmpty()) {
            problems.push_back({r.row, 1, QString(), r.formulas.value(1), kNoValueHint});
            continue;
        }
        qint64 id = 0;
        if (isAddKey(key, layout)) {
        } else if (!parseKey(key, &id)) {
            problems.push_back({r.row, 1, QString(), key, addHint});
            continue;
        } else if (!ids.contains(id)) {
            continue; // skipped, as an old sheet may name deleted records
        } else {
            rowsOf[id].push_back(r.row);
        }
        for (const ImportField& f : layout.fields) {
            const QString& text = r.cells.at(f.column - 1);
            if (text.isEmpty() && r.formulas.contains(f.column)) {
                problems.push_back(
                    {r.row, f.column, f.def.name, r.formulas.value(f.column), kNoValueHint});
            } else if (f.required && text.trimmed().isEmpty()) {
                problems.push_back({r.row, f.column, f.def.name, text, kRequiredHint});
            } else if (const QString why = refusal(f.def, text); !why.isEmpty()) {
                problems.push_back({r.row, f.column, f.def.name, text, why});
            }
        }
    }
    // One record overwritten from two rows: which one the user meant is unknown.
    bool repeated = false;
    for (auto it = rowsOf.cbegin(); it != rowsOf.cend(); ++it) {
        const std::vector<int>& at = it.value();
        if (at.size() < 2)
            continue;
        QStringList list;
        for (const int r : at)
            list << QString::number(r);
        for (const int r : at)
            problems.push_back(
                {r, 1, QString(), QString::number(it.key()),
                 QStringLiteral("Id повторяется в строках %1").arg(list.join(", "))});
        repeated = true;
    }
    if (repeated)
        std::stable_sort(problems.begin(), problems.end(),
                         [](const ImportProblem& a, const ImportProblem& b) {
                             return a.row != b.row ? a.row < b.row : a.column < b.column;
                         });
    return problems;
}

ImportPlan planSheet(const std::vector<SheetRow>& rows, const ImportLayout& layout,
                     const QSet<qint64>& ids)
{
    ImportPlan plan;
    for (const SheetRow& r : rows) {
        const QString& key = r.cells.at(0);
        PlannedRow p{r.row, 0, {}};
        if (key.isEmpty()) {
            continue; // a formula without a value, refused by the check
        } else if (isAddKey(key, layout)) {
            p.id = 0;
        } else if (!parseKey(key, &p.id)) {
            continue; // refused by the check
        } else if (!ids.contains(p.id)) {
            plan.skipped.push_back(p.id);
            continue;
        }
        p.texts.reserve(qsizetype(layout.fields.size()));
        for (const ImportField& f : layout.fields)
            p.texts << r.cells.at(f.column - 1);
        plan.rows.push_back(std::move(p));
    }
    return plan;
}

namespace {

// A value as it is bound: kept as UTF-8 until the row is written, so that the
// engine need not copy it.
struct Bound {
    enum Kind { Null, Real, Integer, Text } kind = Null;
    double real = 0;
    qint64 integer = 0;
    QByteArray text;
};

// A sheet text as the cursor's setString() stores it in the field: empty text
// empties it, a string longer than its field is cut, numbers and dates are parsed
// by the same rules. The check has refused what a field cannot take.
void storedValue(const db::FieldDef& f, const QString& text, Bound* out)
{
    out->kind = Bound::Null;
    switch (f.type) {
    case db::FieldType::String:
    case db::FieldType::Memo:
        if (text.isEmpty())
            return;
        out->kind = Bound::Text;
        out->text = f.type == db::FieldType::String && f.size > 0 && text.size() > f.size
                        ? QStringView(text).left(f.size).toUtf8()
                        : text.toUtf8();
        return;
    case db::FieldType::Float:
        if (text.trimmed().isEmpty())
            return;
        if (!db::parseFloat(text, &out->real))
            throw db::Error(QStringLiteral("'%1' не является числом (поле %2)").arg(text, f.name));
        out->kind = Bound::Real;
        return;
    case db::FieldType::Integer: {
        if (text.trimmed().isEmpty())
            return;
        bool ok = false;
        out->integer = text.trimmed().toLongLong(&ok);
        if (!ok)
            throw db::Error(
                QStringLiteral("'%1' не является целым числом (поле %2)").arg(text, f.name));
        out->kind = Bound::Integer;
        return;
    }
    case db::FieldType::Date: {
        if (text.trimmed().isEmpty())
            return;
        QDate d;
        if (!db::parseDate(text, &d))
            throw db::Error(QStringLiteral("'%1' не является датой (поле %2)").arg(text, f.name));
        out->kind = Bound::Text;
        out->text = db::dateToStorage(d).toUtf8();
        return;
    }
    case db::FieldType::AutoInc:
        break;
    }
    throw db::Error(QStringLiteral("Поле '%1' только для чтения").arg(f.name));
}

void bind(db::Statement& st, int pos, const Bound& b)
{
    switch (b.kind) {
    case Bound::Null:
        st.bindNull(pos);
        break;
    case Bound::Real:
        st.bindDouble(pos, b.real);
        break;
    case Bound::Integer:
        st.bindInt64(pos, b.integer);
        break;
    case Bound::Text:
        st.bindUtf8Kept(pos, b.text);
        break;
    }
}

// The plan's writes, beside the cursor: one INSERT and one UPDATE prepared once
// for all rows. Through the cursor each row cost a lookup of its statement by its
// text, a value converted twice and a notification per field, which made the write
// twice what SQLite itself takes. The UPDATE leaves a record alone that already
// holds every value, compared as stored: an exported sheet read back unchanged
// writes nothing.
class PlanWriter {
public:
    enum class Outcome { Added, Changed, Unchanged, Gone };

    PlanWriter(const db::Table& table, const ImportLayout& layout)
        : file_(db::Database::fileName(table.tableName()))
    {
        // A new record gets every field, the others empty, as the cursor's append
        // and post store it.
        const QVector<db::FieldDef>& all = table.fields();
        QStringList cols, marks, sets, differs;
        for (const ImportField& f : layout.fields) {
            const int pos = int(sets.size()) + 1;
            sets << QStringLiteral("%1=?%2").arg(f.def.name).arg(pos);
            differs << QStringLiteral("%1 IS DISTINCT FROM ?%2").arg(f.def.name).arg(pos);
        }
        for (int i = 1; i < all.size(); ++i) { // all but Id
            cols << all[i].name;
            marks << QStringLiteral("?%1").arg(cols.size());
            const int pos = int(cols.size());
            const auto f = std::find_if(layout.fields.begin(), layout.fields.end(),
                                        [&](const ImportField& k) {
                                            return k.def.name.compare(all[i].name,
                                                                      Qt::CaseInsensitive)
                                                   == 0;
                                        });
            if (f == layout.fields.end())
                emptyColumns_.push_back(pos);
            else
                insertPos_.emplace_back(pos, size_t(f - layout.fields.begin()));
        }
        db::Database& db = db::Database::instance();
        const QString name = table.tableName();
        insert_ = db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                 .arg(name, cols.join(QLatin1Char(',')),
                                      marks.join(QLatin1Char(','))),
                             true);
        update_ = db.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE Id=?%3 AND (%4)")
                                 .arg(name, sets.join(QLatin1Char(',')))
                                 .arg(layout.fields.size() + 1)
                                 .arg(differs.join(QStringLiteral(" OR "))),
                             true);
        exists_ = db.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE Id=?1").arg(name), true);
        insert_.setContext(file_);
        update_.setContext(file_);
        // A refused row rolls the whole import back.
        insert_.endsTransactionOnRefusal();
        update_.endsTransactionOnRefusal();
    }

    QString file() const { return file_; }

    // Throws db::Error; a record no longer in the table is skipped (Gone).
    Outcome write(const ImportLayout& layout, const PlannedRow& p)
    {
        values_.resize(layout.fields.size());
        for (size_t i = 0; i < layout.fields.size(); ++i)
            storedValue(layout.fields[i].def, p.texts.at(qsizetype(i)), &values_[i]);
        db::Statement& st = p.id == 0 ? insert_ : update_;
        if (p.id == 0) {
            for (const int pos : emptyColumns_)
                st.bindNull(pos);
            for (const auto& [pos, k] : insertPos_)
                bind(st, pos, values_[k]);
        } else {
            for (size_t i = 0; i < values_.size(); ++i)
                bind(st, int(i) + 1, values_[i]);
            st.bindInt64(int(values_.size()) + 1, p.id);
        }
        // The texts are bound without a copy: the statement lets go of them here.
        try {
            st.step();
        } catch (const db::Error&) {
            st.reset();
            st.clearBindings();
            throw;
        }
        st.reset();
        st.clearBindings();
        if (p.id == 0)
            return Outcome::Added;
        if (st.changes() > 0)
            return Outcome::Changed;
        exists_.bindInt64(1, p.id);
        bool found = false;
        try {
            found = exists_.step();
        } catch (const db::Error&) {
            exists_.reset();
            throw;
        }
        exists_.reset();
        return found ? Outcome::Unchanged : Outcome::Gone;
    }

private:
    QString file_;
    db::Statement insert_, update_, exists_;
    std::vector<int> emptyColumns_;                // INSERT parameters bound NULL
    std::vector<std::pair<int, size_t>> insertPos_; // INSERT parameter -> layout field
    std::vector<Bound> values_;
};

} // namespace

ImportCounts writePlan(db::Table& table, const ImportLayout& layout, const ImportPlan& plan)
{
    const db::HistoryCommand named(QStringLiteral("импорт из Excel"));
    ImportCounts counts;
    const bool hadRow = !table.isEmpty();
    const qint64 stoodOn = hadRow ? table.asInteger(QStringLiteral("Id")) : 0;
    int current = 0;
    bool wrote = false;
    // Where the cursor stands, with its record read again (the import may have
    // overwritten it): it must not show, nor post later, what the table no longer
    // holds. The move notifies the bound controls once.
    auto reposition = [&] {
        if (!(hadRow && table.locate(stoodOn)))
            table.first();
    };
    const db::Table::Snapshot pending = table.snapshot();
    int attempts = 0;
    try {
        // Another copy importing the same rows in another order may deadlock with
        // this one: the server gives one of them up, which then runs again whole.
        db::Database::instance().runTransaction([&] {
            if (attempts++ > 0) {
                table.restore(pending);
                counts = ImportCounts();
            }
            // A pending record is stored first, as a move of the cursor would.
            if (table.isModified())
                table.post();
            PlanWriter writer(table, layout);
            db::Database::instance().noteWrite(writer.file());
            for (const PlannedRow& p : plan.rows) {
                current = p.sheetRow;
                wrote = true;
                switch (writer.write(layout, p)) {
                case PlanWriter::Outcome::Added:
                    ++counts.added;
                    break;
                case PlanWriter::Outcome::Changed:
                    ++counts.changed;
                    break;
                case PlanWriter::Outcome::Unchanged:
                    ++counts.unchanged;
                    break;
                case PlanWriter::Outcome::Gone:
                    counts.gone.push_back(p.id);
                    break;
                }
            }
            current = 0;
        });
        if (wrote)
            reposition();
    } catch (const db::Error& e) {
        // The transaction is rolled back by now; the cursor must not keep the row
        // it was writing, nor stand on a row that is gone.
        try {
            if (table.isModified())
                table.cancel();
            reposition();
        } catch (const db::Error&) {
        }
        const QString where =
            current > 0 ? QStringLiteral("Строка %1 листа: ").arg(current) : QString();
        throw db::Error(where + e.message() + QStringLiteral("\nВ Базу ничего не записано."));
    }
    return counts;
}

} // namespace exchange
