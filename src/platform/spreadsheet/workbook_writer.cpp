#include "platform/spreadsheet/workbook_writer.h"

#include "platform/process/diskerror.h"
#include "platform/spreadsheet/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>

namespace sheet {

namespace {

// A text that would read back as one of the format's _xHHHH_ escapes keeps its
// underscore escaped, so that it comes back as written.
QString escapeUnderscores(const QString& text)
{
    static const QRegularExpression escapeLike(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString s = text;
    s.replace(escapeLike, QStringLiteral("_x005F_\\1"));
    return s;
}

} // namespace

WorkbookWriter::WorkbookWriter(const QString& filePath) : path_(filePath)
{
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_FALSE;
    const QByteArray name = filePath.toUtf8(); // the library takes UTF-8 names on Windows too
    book_ = workbook_new_opt(name.constData(), &options);
    if (!book_)
        throw Error(QStringLiteral("Не удалось начать книгу \"%1\"").arg(filePath));
    dateFormat_ = workbook_add_format(book_);
    format_set_num_format(dateFormat_, "dd.mm.yyyy");
}

WorkbookWriter::~WorkbookWriter()
{
    if (book_)
        lxw_workbook_free(book_);
}

void WorkbookWriter::addSheet(const QString& name)
{
    if (!book_)
        throw Error(QStringLiteral("Книга уже записана"));
    ++sheets_;
    const QByteArray n = (name.isEmpty() ? QStringLiteral("Лист%1").arg(sheets_) : name).toUtf8();
    sheet_ = workbook_add_worksheet(book_, n.constData());
    if (!sheet_)
        throw Error(QStringLiteral("Не удалось добавить лист \"%1\"").arg(QString::fromUtf8(n)));
}

void WorkbookWriter::check(int rc, int row, int col) const
{
    if (rc == LXW_NO_ERROR)
        return;
    if (rc == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)
        throw Error(
            QStringLiteral("Ячейку (строка %1, столбец %2) нельзя записать: лист вмещает %3 строк "
                           "и %4 столбцов, строки пишутся по порядку")
                .arg(row + 1)
                .arg(col + 1)
                .arg(kMaxRows)
                .arg(kMaxColumns));
    throw Error(QStringLiteral("Ячейка (строка %1, столбец %2): %3")
                    .arg(row + 1)
                    .arg(col + 1)
                    .arg(QString::fromUtf8(lxw_strerror(lxw_error(rc)))));
}

bool WorkbookWriter::writeText(int row, int col, const QString& text)
{
    if (!sheet_)
        throw Error(QStringLiteral("В книге нет листа"));
    if (text.isEmpty())
        return true;
    QString cell = escapeUnderscores(text);
    const bool whole = cell.size() <= kMaxTextLength;
    for (qsizetype n = kMaxTextLength; cell.size() > kMaxTextLength;) {
        QString cut = text.left(n);
        if (cut.back().isHighSurrogate())
            cut.chop(1);
        cell = escapeUnderscores(cut);
        n -= std::max<qsizetype>(1, cell.size() - kMaxTextLength);
    }
    const QByteArray utf8 = cell.toUtf8();
    check(worksheet_write_string(sheet_, lxw_row_t(row), lxw_col_t(col), utf8.constData(), nullptr),
          row, col);
    return whole;
}

void WorkbookWriter::writeNumber(int row, int col, double value)
{
    if (!sheet_)
        throw Error(QStringLiteral("В книге нет листа"));
    check(worksheet_write_number(sheet_, lxw_row_t(row), lxw_col_t(col), value, nullptr), row, col);
}

double WorkbookWriter::dateSerial(const QDate& date)
{
    static const QDate epoch(1899, 12, 30);
    static const QDate firstOk(1900, 3, 1);
    if (!date.isValid() || date.year() > 9999 || date < QDate(1900, 1, 1))
        return 0;
    // The 1900 system counts a 29 February 1900 that never was.
    if (date < firstOk)
        return double(epoch.daysTo(date) - 1);
    return double(epoch.daysTo(date));
}

bool WorkbookWriter::writeDate(int row, int col, const QDate& date)
{
    if (!sheet_)
        throw Error(QStringLiteral("В книге нет листа"));
    const double serial = dateSerial(date);
    if (serial <= 0)
        return false;
    check(worksheet_write_number(sheet_, lxw_row_t(row), lxw_col_t(col), serial, dateFormat_), row,
          col);
    return true;
}

void WorkbookWriter::setColumnWidth(int col, double width)
{
    if (!sheet_)
        throw Error(QStringLiteral("В книге нет листа"));
    check(worksheet_set_column(sheet_, lxw_col_t(col), lxw_col_t(col), width, nullptr), 0, col);
}

void WorkbookWriter::close()
{
    if (!book_)
        return;
    if (!sheet_)
        addSheet({});
    lxw_workbook* book = book_;
    book_ = nullptr;
    sheet_ = nullptr;
    errno = 0;
    const lxw_error rc = workbook_close(book); // frees the workbook also on failure
    const int error = errno;
    if (rc != LXW_NO_ERROR) {
        QFile::remove(path_);
        throw Error(closeFailure(rc, error));
    }
}

QString WorkbookWriter::closeFailure(int rc, int error) const
{
    // libxlsxwriter tells only that its zip failed; the system's reason is left in
    // errno, and the disk itself shows whether it is full or read-only.
    const bool fileError = rc == LXW_ERROR_CREATING_XLSX_FILE || rc == LXW_ERROR_CREATING_TMPFILE
                           || rc == LXW_ERROR_ZIP_FILE_OPERATION || rc == LXW_ERROR_ZIP_FILE_ADD
                           || rc == LXW_ERROR_ZIP_CLOSE;
    const bool known = error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS
                       || error == EACCES || error == EPERM;
    if (fileError) {
        // Its scratch files lie in the temporary folder, not beside the book.
        const QString where = rc == LXW_ERROR_CREATING_TMPFILE ? QDir::tempPath() : path_;
        const int why = proc::writeErrorOn(where, known ? error : 0);
        if (why != 0 && rc == LXW_ERROR_CREATING_TMPFILE)
            return QStringLiteral("Не удалось записать книгу \"%1\": во временной папке %2")
                .arg(QDir::toNativeSeparators(path_), proc::writeFailure(where, why));
        if (why != 0)
            return QStringLiteral("Не удалось записать книгу \"%1\": %2")
                .arg(QDir::toNativeSeparators(path_), proc::writeErrorText(why));
    }
    return QStringLiteral("Не удалось записать книгу \"%1\": %2")
        .arg(QDir::toNativeSeparators(path_), QString::fromUtf8(lxw_strerror(lxw_error(rc))));
}

} // namespace sheet
