#include "exchange/import.h"

#include "exchange/cells.h"
#include "exchange/export.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/error.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "store/tables.h"

#include <QApplication>
#include <QHash>
#include <QDir>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <vector>

namespace exchange {

namespace {

constexpr int kColumnsRead = 10;
constexpr int kProblemsShown = 20;

struct FieldColumn {
    int column;
    const char* field;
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
                        {{2, "Nomen_id"},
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

struct Planned {
    int sheetRow;
    qint64 id;         // 0: a new record
    QStringList texts; // one per field of the layout
};

// What a checked sheet will do.
struct Plan {
    std::vector<Planned> rows;
    std::vector<qint64> skipped; // Ids not in the table, in sheet order
};

struct Problem {
    int row;
    int column;
    QString field;
    QString text;
    QString why;
};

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

QString problemReport(const std::vector<Problem>& problems)
{
    QString text = QStringLiteral("Книга не загружена: в Базу ничего не записано.\n"
                                  "Исправьте эти ячейки и загрузите книгу снова:");
    for (size_t i = 0; i < problems.size() && i < size_t(kProblemsShown); ++i) {
        const Problem& p = problems[i];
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

QSet<qint64> existingIds(const char* statement)
{
    db::Query q;
    q.setSql({QString::fromUtf8(statement)});
    q.open();
    QSet<qint64> ids;
    for (int r = 0;; ++r) {
        const QVariant v = q.valueAt(r, 0);
        if (!v.isValid())
            break;
        ids.insert(v.toLongLong());
    }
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

// The rows the import reads: from row 2 down to the first row whose column 1 is
// empty (a formula there without a value is not empty, but a bad key).
int dataRows(const sheet::SheetData& s)
{
    int row = 2;
    while (!cellText(s.value(row, 1)).isEmpty() || s.formulaWithoutValue(row, 1))
        ++row;
    return row - 2;
}

// Checks the whole sheet; fills `plan` with the rows to write.
std::vector<Problem> check(const sheet::Application& excel, const Kind& kind, db::Table& table,
                           Plan* plan)
{
    std::vector<Problem> problems;
    const sheet::SheetData& sheet = excel.openedSheet();
    const QSet<qint64> ids = existingIds(kind.idQuery);
    std::vector<const db::FieldDef*> defs;
    for (const FieldColumn& fc : kind.fields)
        defs.push_back(&table.fieldDef(QString::fromLatin1(fc.field)));
    const QString addHint = kind.upperAdd ? QStringLiteral("не номер записи (Id) и не add или ADD")
                                          : QStringLiteral("не номер записи (Id) и не add");
    // Columns 1 to 10 are read; those no field takes are not needed as texts.
    std::vector<bool> used(kColumnsRead + 1, false);
    used[1] = true;
    for (const FieldColumn& fc : kind.fields)
        used[size_t(fc.column)] = true;
    QHash<qint64, std::vector<int>> rowsOf; // sheet rows of each Id to be written
    QString formula;
    for (int row = 2;; ++row) {
        QStringList cells;
        cells.reserve(kColumnsRead);
        for (int c = 1; c <= kColumnsRead; ++c)
            cells << (used[size_t(c)] ? cellText(excel.value(row, c)) : QString());
        const QString& key = cells.at(0);
        if (key.isEmpty()) {
            if (!sheet.formulaWithoutValue(row, 1, &formula))
                break;
            problems.push_back({row, 1, QString(), formula, kNoValueHint});
            continue;
        }
        Planned p{row, 0, {}};
        if (key == QLatin1String("add") || (kind.upperAdd && key == QLatin1String("ADD"))) {
            p.id = 0;
        } else if (!parseKey(key, &p.id)) {
            problems.push_back({row, 1, QString(), key, addHint});
            continue;
        } else if (!ids.contains(p.id)) {
            // Not in the table: skipped, as an old sheet may name deleted records.
            plan->skipped.push_back(p.id);
            continue;
        } else {
            rowsOf[p.id].push_back(row);
        }
        for (size_t i = 0; i < kind.fields.size(); ++i) {
            const int column = kind.fields[i].column;
            const QString& text = cells.at(column - 1);
            if (text.isEmpty() && sheet.formulaWithoutValue(row, column, &formula)) {
                problems.push_back({row, column, defs[i]->name, formula, kNoValueHint});
            } else if (const QString why = refusal(*defs[i], text); !why.isEmpty()) {
                problems.push_back({row, column, defs[i]->name, text, why});
            }
            p.texts << text;
        }
        plan->rows.push_back(std::move(p));
    }
    // One record overwritten from two rows: which one the user meant is unknown.
    bool repeated = false;
    for (auto it = rowsOf.cbegin(); it != rowsOf.cend(); ++it) {
        const std::vector<int>& rows = it.value();
        if (rows.size() < 2)
            continue;
        QStringList list;
        for (const int r : rows)
            list << QString::number(r);
        for (const int r : rows)
            problems.push_back({r, 1, QString(), QString::number(it.key()),
                                QStringLiteral("Id повторяется в строках %1").arg(list.join(", "))});
        repeated = true;
    }
    if (repeated)
        std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
    return problems;
}

// Writes the plan in one transaction through the table's cursor; on any failure
// nothing stays written and the cursor keeps no pending record.
void write(const Kind& kind, db::Table& table, const std::vector<Planned>& plan)
{
    const bool hadRow = !table.isEmpty();
    const qint64 stoodOn = hadRow ? table.asInteger(QStringLiteral("Id")) : 0;
    int current = 0;
    try {
        db::Transaction tx;
        for (const Planned& p : plan) {
            current = p.sheetRow;
            if (p.id == 0) {
                table.append();
            } else {
                if (!table.locate(p.id))
                    continue;
                table.edit();
            }
            for (size_t i = 0; i < kind.fields.size(); ++i)
                table.setString(QString::fromLatin1(kind.fields[i].field), p.texts.at(int(i)));
            table.post();
        }
        current = 0;
        tx.commit();
    } catch (const db::Error& e) {
        // The transaction is rolled back by now; the cursor must not keep the row
        // it was writing, nor stand on a row that is gone.
        try {
            if (table.isModified())
                table.cancel();
            if (!(hadRow && table.locate(stoodOn)))
                table.first();
        } catch (const db::Error&) {
        }
        const QString where =
            current > 0 ? QStringLiteral("Строка %1 листа: ").arg(current) : QString();
        throw db::Error(where + e.message() + QStringLiteral("\nВ Базу ничего не записано."));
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
QString doneReport(const Plan& plan)
{
    int updated = 0;
    for (const Planned& p : plan.rows)
        updated += p.id != 0 ? 1 : 0;
    const int added = int(plan.rows.size()) - updated;
    QString text = QStringLiteral("Готово!\nОбновлено записей: %1\nДобавлено записей: %2\n"
                                  "Пропущено строк с Id, которого нет в Базе: %3")
                       .arg(updated)
                       .arg(added)
                       .arg(plan.skipped.size());
    if (!plan.skipped.empty()) {
        QStringList ids;
        for (size_t i = 0; i < plan.skipped.size() && i < size_t(kProblemsShown); ++i)
            ids << QString::number(plan.skipped[i]);
        text += QStringLiteral(" (Id ") + ids.join(QStringLiteral(", "));
        if (plan.skipped.size() > size_t(kProblemsShown))
            text += QStringLiteral(" и ещё %1").arg(plan.skipped.size() - size_t(kProblemsShown));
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
        Plan plan;
        {
            ui::Hourglass busy;
            table.open();
            const std::vector<Problem> problems = check(excel, kind, table, &plan);
            if (!problems.empty()) {
                ui::dlg::showError(problemReport(problems));
                return false;
            }
            write(kind, table, plan.rows);
        }
        if (refresh)
            refresh();
        ui::dlg::showMessage(doneReport(plan));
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

} // namespace exchange
