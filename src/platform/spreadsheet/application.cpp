#include "platform/spreadsheet/application.h"

#include "platform/spreadsheet/desktop.h"
#include "platform/spreadsheet/error.h"
#include "platform/spreadsheet/workbook_writer.h"

#include <QDate>

#include <algorithm>
#include <cmath>

namespace sheet {

namespace {

// The width a number takes in the general format, estimated without formatting it
// (this runs for every cell written).
int numberWidth(double v)
{
    const double a = std::fabs(v);
    if (!(a < 1e11))
        return 11;
    int digits = 1;
    for (double p = 10; p <= a; p *= 10)
        ++digits;
    const bool whole = a == std::floor(a);
    return std::min(11, digits + (v < 0 ? 1 : 0) + (whole ? 0 : 5));
}

// The width a text needs: its longest line.
int textWidth(const QString& text)
{
    int widest = 0, run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            widest = std::max(widest, run);
            run = 0;
        } else if (c != QLatin1Char('\r')) {
            ++run;
        }
    }
    return std::max(widest, run);
}

} // namespace

Application::Application() = default;
Application::~Application() = default;

void Application::addWorkbook(const QString& filePath)
{
    writer_ = std::make_unique<WorkbookWriter>(filePath);
    writtenFile_ = filePath;
    widths_.clear();
    cut_.clear();
    autoFit_ = false;
}

void Application::addSheet()
{
    if (!writer_)
        throw Error(QStringLiteral("Нет новой книги для листа"));
    writer_->addSheet({});
    widths_.clear();
}

void Application::setValue(int row, int col, const QVariant& value)
{
    if (!writer_)
        throw Error(QStringLiteral("Нет новой книги для записи"));
    if (!writer_->hasSheet())
        writer_->addSheet({});
    if (row < 1 || col < 1)
        throw Error(
            QStringLiteral("Неверный адрес ячейки: строка %1, столбец %2").arg(row).arg(col));
    if (!value.isValid() || value.isNull())
        return;
    int width = 0;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const double v = value.toDouble();
        writer_->writeNumber(row - 1, col - 1, v);
        width = numberWidth(v);
        break;
    }
    case QMetaType::QDate:
        if (writer_->writeDate(row - 1, col - 1, value.toDate())) {
            width = 10;
            break;
        }
        [[fallthrough]];
    default: {
        const QString text = value.typeId() == QMetaType::QDate
                                 ? value.toDate().toString(QStringLiteral("dd.MM.yyyy"))
                                 : value.toString();
        if (!writer_->writeText(row - 1, col - 1, text))
            cut_.emplace_back(row, col);
        // A text no longer than the column's widest cell cannot widen it.
        const size_t c = size_t(col) - 1;
        width = c < widths_.size() && text.size() <= widths_[c] ? 0 : textWidth(text);
        break;
    }
    }
    if (size_t(col) > widths_.size())
        widths_.resize(size_t(col), 0);
    widths_[size_t(col) - 1] = std::max(widths_[size_t(col) - 1], width);
}

QString Application::release()
{
    if (!writer_)
        return writtenFile_;
    if (autoFit_) {
        for (size_t c = 0; c < widths_.size(); ++c)
            if (widths_[c] > 0)
                writer_->setColumnWidth(int(c), std::min(255.0, std::ceil(widths_[c] * 1.1) + 1.0));
    }
    std::unique_ptr<WorkbookWriter> w = std::move(writer_);
    w->close();
    shown_ = visible_ && showInDesktop(writtenFile_);
    return writtenFile_;
}

void Application::openWorkbook(const QString& filePath, const ReadLimits& limits)
{
    opened_ = readWorkbook(filePath, limits);
    shown_ = visible_ && showInDesktop(filePath);
}

QVariant Application::value(int row, int col) const
{
    return opened_.value(row, col);
}

} // namespace sheet
