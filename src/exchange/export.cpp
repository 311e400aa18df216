#include "exchange/export.h"

#include "exchange/cells.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/query.h"
#include "platform/process/diskerror.h"
#include "platform/process/os.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/error.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLocale>
#include <QPointer>
#include <QProgressDialog>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace exchange {

namespace {

constexpr int kProgressEvery = 1000; // rows between progress reports

struct Column {
    QString field; // looked up in the query by name
    QString title;
};

struct Layout {
    QString fileBase;
    std::vector<Column> columns; // empty: every field of the query under its name
    bool commaToDot = false;
    bool fitColumns = false;
    bool ownReader = false; // a list's rows, read beside the list (see Rows)
};

// Reserves a new file name in the export folder: the name is created empty, so
// that no other export takes it, and never replaces an existing file.
QString reserveFile(const QString& base)
{
    const QString folder = exportFolder();
    if (!QDir().mkpath(folder)) {
        // mkpath keeps no error of its own: errno is the last mkdir's, if any.
        const int error = proc::writeErrorOn(folder, proc::refusesWrites(errno) ? errno : 0);
        const QString text = QStringLiteral("Не удалось создать папку для выгрузки \"%1\"")
                                 .arg(QDir::toNativeSeparators(folder));
        throw sheet::Error(proc::refusesWrites(error)
                               ? text + QStringLiteral(": ") + proc::writeErrorText(error)
                               : text);
    }
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? QStringLiteral("%1_%2.xlsx").arg(base, stamp)
                                    : QStringLiteral("%1_%2_%3.xlsx").arg(base, stamp).arg(n);
        const QString path = QDir(folder).filePath(name);
        if (proc::os::createNewFile(path))
            return path;
        if (errno != EEXIST)
            throw sheet::Error(QStringLiteral("Не удалось создать файл \"%1\": %2")
                                   .arg(QDir::toNativeSeparators(path),
                                        proc::writeErrorText(proc::writeErrorOn(path, errno))));
    }
    throw sheet::Error(
        QStringLiteral("В папке \"%1\" не нашлось свободного имени файла").arg(folder));
}

QString cutReport(const std::vector<std::pair<int, int>>& cut)
{
    QString list;
    for (size_t i = 0; i < cut.size() && i < 10; ++i)
        list += QStringLiteral("\nстрока %1, столбец %2").arg(cut[i].first).arg(cut[i].second);
    if (cut.size() > 10)
        list += QStringLiteral("\n... и ещё %1").arg(cut.size() - 10);
    return QStringLiteral("Ячейка Excel вмещает не больше 32767 символов: длинный текст записан не "
                          "целиком в ячейках:")
           + list;
}

// The rows an export writes. A list's rows come from the list's statement run again
// on a statement of its own: walking the list's query would move its current row,
// and with it the grid and the notes box, at every row. A query that no window shows
// (the second query of "выгрузить в Excell") and one whose sums the query itself
// rounds (the office balances) are walked as they are.
class Rows {
public:
    Rows(db::Query& list, bool ownReader) : list_(list)
    {
        if (!ownReader || !list.isActive())
            return;
        db::Database& database = db::Database::instance();
        reader_ = database.prepare(db::translateSql(list.sqlText(), database), true);
        if (!reader_.isReadOnly())
            throw db::Error(QStringLiteral("Запрос может только читать данные"));
        // A text changed since the list was opened: the list's own rows then.
        if (reader_.columnCount() != list.fieldCount())
            reader_.finalize();
    }

    // The number of rows, by a count of their own (asked only when the progress
    // window shows).
    int count()
    {
        return reader_.isValid() ? exportRowCount(list_) : list_.recordCount();
    }

    // To the first row on the first call, then on; false past the last.
    bool next()
    {
        if (reader_.isValid()) {
            if (!reader_.step())
                return false;
            ++read_;
            return true;
        }
        if (read_ == 0)
            list_.first();
        else
            list_.next();
        if (list_.eof())
            return false;
        ++read_;
        return true;
    }

    QVariant value(int col) const
    {
        return reader_.isValid() ? reader_.columnValue(col) : list_.value(col);
    }

    // The list ends on its last row, as when the export walked it.
    void leaveListOnLastRow()
    {
        if (!reader_.isValid())
            return;
        reader_.finalize();
        // Straight to the row: no walk, so the grid moves once.
        if (read_ == 0)
            list_.first();
        else if (list_.moveTo(read_ - 1))
            list_.next();
        if (!list_.eof())
            list_.last(); // the list holds other rows than were read
    }

private:
    db::Query& list_;
    db::Statement reader_;
    int read_ = 0;
};

// Writes one sheet into a new file of the export folder: the file goes again when
// `fill` throws or the book cannot be saved; what was cut and where it lies is told.
QString writeBook(const QString& fileBase, bool fitColumns,
                  const std::function<void(sheet::Application&)>& fill)
{
    const QString file = reserveFile(fileBase);
    struct Unreserve {
        QString file;
        bool keep = false;
        ~Unreserve()
        {
            if (!keep)
                QFile::remove(file);
        }
    } unreserve{file};
    sheet::Application excel;
    excel.setVisible(true);
    excel.addWorkbook(file);
    excel.addSheet();
    fill(excel);
    if (fitColumns)
        excel.autoFitColumns();
    unreserve.keep = true;
    try {
        excel.release();
    } catch (...) {
        unreserve.keep = false;
        throw;
    }
    if (!excel.cutCells().empty())
        ui::dlg::showMessage(cutReport(excel.cutCells()));
    if (!excel.shown())
        ui::dlg::showMessage(
            QStringLiteral("Программа для просмотра книг Excel не найдена.\nКнига сохранена в файл:\n")
            + QDir::toNativeSeparators(file));
    return file;
}

QString run(db::Query& q, const Layout& layout, const Progress& progress)
{
    struct Source {
        int index;
        db::FieldType type;
    };
    std::vector<Source> sources;
    QStringList titles;
    if (layout.columns.empty()) {
        for (int i = 0; i < q.fieldCount(); ++i) {
            sources.push_back({i, q.field(i).type});
            titles << q.field(i).name;
        }
    } else {
        for (const Column& c : layout.columns) {
            const int i = q.fieldIndex(c.field);
            if (i < 0)
                throw sheet::Error(QStringLiteral("В списке нет поля '%1'").arg(c.field));
            sources.push_back({i, q.field(i).type});
            titles << c.title;
        }
    }

    Rows rows(q, layout.ownReader);
    ExportProgress window([&rows] { return rows.count(); });
    const Progress report = progress ? progress : Progress([&window](int n) { window(n); });

    return writeBook(layout.fileBase, layout.fitColumns, [&](sheet::Application& excel) {
        for (int c = 0; c < titles.size(); ++c)
            excel.setValue(1, c + 1, titles[c]);
        int row = 2;
        while (rows.next()) {
            for (size_t c = 0; c < sources.size(); ++c)
                excel.setValue(
                    row, static_cast<int>(c) + 1,
                    exportValue(rows.value(sources[c].index), sources[c].type, layout.commaToDot));
            if ((row - 1) % kProgressEvery == 0)
                report(row - 1);
            ++row;
        }
        rows.leaveListOnLastRow();
    });
}

QString runShown(db::Query& q, const Layout& layout, const Progress& progress)
{
    try {
        ui::Hourglass busy;
        return run(q, layout, progress);
    } catch (const sheet::Error& e) {
        ui::dlg::showError(e.message());
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
    } catch (const std::exception& e) {
        ui::dlg::showError(QString::fromLocal8Bit(e.what()));
    }
    return {};
}

// A cell of a report's own rows: a QDate as a date, a number as a number, any other
// value as its text.
QVariant reportCell(const QVariant& v)
{
    if (v.typeId() == QMetaType::QDate)
        return exportValue(db::dateToStorage(v.toDate()), db::FieldType::Date, false);
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong
        || v.typeId() == QMetaType::Int)
        return exportValue(v, db::FieldType::Float, false);
    return exportValue(v, db::FieldType::String, false);
}

// A table held by its window rather than a query: the same writer and cells.
QString runTable(const TurnoverSheet& t, const Progress& progress)
{
    ExportProgress window([&t] { return t.rows; });
    const Progress report = progress ? progress : Progress([&window](int n) { window(n); });
    return writeBook(t.fileBase, true, [&](sheet::Application& excel) {
        int top = 1;
        for (const QVariantList& line : t.heading) {
            for (int c = 0; c < line.size(); ++c)
                excel.setValue(top, c + 1, reportCell(line[c]));
            ++top;
        }
        if (!t.heading.isEmpty())
            ++top;
        for (int c = 0; c < t.titles.size(); ++c)
            excel.setValue(top, c + 1, t.titles[c]);
        for (int r = 0; r < t.rows; ++r) {
            for (int c = 0; c < t.titles.size(); ++c)
                excel.setValue(top + 1 + r, c + 1,
                               exportValue(t.value(r, c), t.types.value(c), false));
            if ((r + 1) % kProgressEvery == 0)
                report(r + 1);
        }
    });
}

} // namespace

ExportProgress::ExportProgress(std::function<int()> total, int delayMs)
    : total_(std::move(total)), delayMs_(delayMs)
{
    clock_.start();
}

ExportProgress::~ExportProgress()
{
    delete dialog_.data();
}

void ExportProgress::operator()(int rowsWritten)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (!dialog_ && clock_.elapsed() >= delayMs_) {
        count_ = total_ ? total_() : 0;
        const QString title = QStringLiteral("Выгрузка в Excel");
        dialog_ = new QProgressDialog(QString(), QString(), 0, std::max(count_, 0),
                                      QApplication::activeWindow());
        dialog_->setWindowTitle(title);
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setMinimumDuration(0);
        dialog_->setAutoReset(false);
        dialog_->setAutoClose(false);
        // The window is sized by its label; the title bar also needs room for the
        // title beside the window's buttons, or the title is cut.
        const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
        const QString widest = labelText(count_, count_);
        dialog_->setMinimumWidth(std::max(fm.horizontalAdvance(title) + kTitleBarReserve,
                                          dialog_->fontMetrics().horizontalAdvance(widest) + 60));
        dialog_->show();
    }
    if (dialog_) {
        dialog_->setLabelText(labelText(rowsWritten, count_));
        if (count_ > 0)
            dialog_->setValue(std::min(rowsWritten, count_));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

QProgressDialog* ExportProgress::window() const
{
    return dialog_.data();
}

QString ExportProgress::labelText(int rowsWritten, int total)
{
    // Grouped digits, as the program's own number format leaves them out.
    QLocale l;
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    if (total <= 0)
        return QStringLiteral("Записано строк: %1").arg(l.toString(rowsWritten));
    return QStringLiteral("Записано строк: %1 из %2").arg(l.toString(rowsWritten), l.toString(total));
}

int exportRowCount(const db::Query& list)
{
    if (!list.isActive())
        return 0;
    db::Database& database = db::Database::instance();
    db::Statement count = database.prepare(
        QStringLiteral("select count(*) from (%1)")
            .arg(db::translateSql(list.sqlText(), database)),
        true);
    return count.step() ? static_cast<int>(count.columnInt64(0)) : 0;
}

QString exportFolder()
{
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QDir::homePath();
    return QDir(docs).filePath(QStringLiteral("mervano"));
}

QString exportItems(db::Query& list, const Progress& progress)
{
    Layout l;
    l.fileBase = QStringLiteral("nomen");
    l.ownReader = true;
    l.columns = {{QStringLiteral("Id"), QStringLiteral("Id")},
                 {QStringLiteral("Pg"), QStringLiteral("категория")},
                 {QStringLiteral("Artikul"), QStringLiteral("артикул")},
                 {QStringLiteral("Name"), QStringLiteral("название")},
                 {QStringLiteral("Strana"), QStringLiteral("произв.")},
                 {QStringLiteral("Min_ost"), QStringLiteral("Мин. ост.")},
                 {QStringLiteral("Ostatok"), QStringLiteral("Остаток")},
                 {QStringLiteral("Typ"), QStringLiteral("Typ")},
                 {QStringLiteral("Notes"), QStringLiteral("Notes")}};
    return runShown(list, l, progress);
}

QString exportReceipts(db::Query& list, const Progress& progress)
{
    Layout l;
    l.fileBase = QStringLiteral("prihod");
    l.ownReader = true;
    l.commaToDot = true;
    l.columns = {{QStringLiteral("id"), QStringLiteral("id")},
                 {QStringLiteral("artikul"), QStringLiteral("артикул")},
                 {QStringLiteral("name"), QStringLiteral("название")},
                 {QStringLiteral("kolvo"), QStringLiteral("кол-во")},
                 {QStringLiteral("dayPR"), QStringLiteral("дата")},
                 {QStringLiteral("ot"), QStringLiteral("поставщик")},
                 {QStringLiteral("notes"), QStringLiteral("прим")}};
    return runShown(list, l, progress);
}

QString exportIssues(db::Query& list, const Progress& progress)
{
    Layout l;
    l.fileBase = QStringLiteral("rashod");
    l.ownReader = true;
    l.commaToDot = true;
    l.columns = {{QStringLiteral("id"), QStringLiteral("id")},
                 {QStringLiteral("artikul"), QStringLiteral("артикул")},
                 {QStringLiteral("name"), QStringLiteral("наименование")},
                 {QStringLiteral("typ"), QStringLiteral("тип")},
                 {QStringLiteral("dayR"), QStringLiteral("дата")},
                 {QStringLiteral("kolvo"), QStringLiteral("кол-во")},
                 {QStringLiteral("ZakazN"), QStringLiteral("заказ №")},
                 {QStringLiteral("office"), QStringLiteral("отдел")},
                 {QStringLiteral("otchet"), QStringLiteral("документ")},
                 {QStringLiteral("notes"), QStringLiteral("примечания")},
                 {QStringLiteral("nomen_id"), QStringLiteral("nomen_id")}};
    return runShown(list, l, progress);
}

QString exportRashodTable(db::Query& second, const Progress& progress)
{
    try {
        second.close();
        second.setSql({QStringLiteral("select * from rashod ")});
        second.open();
    } catch (const db::Error& e) {
        ui::dlg::showError(e.message());
        return {};
    }
    Layout l;
    l.fileBase = QStringLiteral("rashod-table");
    // The sheet comes back through the document import, which writes every text
    // into its field: a comma made a point here would be stored as a point there.
    l.commaToDot = false;
    return runShown(second, l, progress);
}

QString exportOfficeBalances(db::Query& balances, const Progress& progress)
{
    Layout l;
    l.fileBase = QStringLiteral("office-bal");
    l.commaToDot = true;
    l.fitColumns = true;
    l.columns = {{QStringLiteral("office"), QStringLiteral("отдел")},
                 {QStringLiteral("artikul"), QStringLiteral("артикул")},
                 {QStringLiteral("name"), QStringLiteral("нименование")},
                 {QStringLiteral("SUM OF kolvo"), QStringLiteral("на балансе")}};
    return runShown(balances, l, progress);
}

QString exportItemCard(const QList<QVariantList>& rows)
{
    try {
        ui::Hourglass busy;
        return writeBook(QStringLiteral("kartochka"), true, [&](sheet::Application& excel) {
            for (int r = 0; r < rows.size(); ++r)
                for (int c = 0; c < rows[r].size(); ++c)
                    excel.setValue(r + 1, c + 1, reportCell(rows[r][c]));
        });
    } catch (const sheet::Error& e) {
        ui::dlg::showError(e.message());
    } catch (const std::exception& e) {
        ui::dlg::showError(QString::fromLocal8Bit(e.what()));
    }
    return {};
}

QString exportTurnover(const TurnoverSheet& table, const Progress& progress)
{
    try {
        ui::Hourglass busy;
        return runTable(table, progress);
    } catch (const sheet::Error& e) {
        ui::dlg::showError(e.message());
    } catch (const std::exception& e) {
        ui::dlg::showError(QString::fromLocal8Bit(e.what()));
    }
    return {};
}

} // namespace exchange
