#include "platform/db/query.h"

#include "platform/db/dialect.h"


namespace db {

namespace {

constexpr int kPage = 128;
constexpr int kMaxPages = 128;

FieldType typeFromDecl(const QString& decl)
{
    if (decl.isEmpty())
        return FieldType::String;
    const QString t = decl.toUpper();
    if (t.contains(QLatin1String("DATE")))
        return FieldType::Date;
    if (t.contains(QLatin1String("MEMO")))
        return FieldType::Memo;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT")))
        return FieldType::String;
    if (t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("DOUB")))
        return FieldType::Float;
    if (t.contains(QLatin1String("INT")))
        return FieldType::Integer;
    return FieldType::String;
}

} // namespace

Query::Query(QObject* parent) : QObject(parent) {}

Query::~Query()
{
    finalizeStmt();
    Database::instance().unregisterClosable(this);
}

void Query::setFieldDisplay(const QString& field, const QString& label, int widthChars)
{
    display_[field.toLower()] = {label, widthChars};
    for (QueryField& f : fields_) {
        if (f.name.compare(field, Qt::CaseInsensitive) == 0) {
            f.displayLabel = label;
            f.displayWidth = widthChars;
        }
    }
}

void Query::finalizeStmt()
{
    stmt_.finalize();
}

void Query::close()
{
    const bool was = active_;
    finalizeStmt();
    active_ = false;
    fields_.clear();
    pages_.clear();
    stepped_ = 0;
    exhausted_ = false;
    count_ = -1;
    row_ = -1;
    eof_ = bof_ = true;
    current_.clear();
    Database::instance().unregisterClosable(this);
    if (was)
        emit closed();
}

void Query::park()
{
    // Finishing the statement lets a write on the connection commit at once; the
    // rows read so far stay cached and the stepper starts again when needed.
    if (stmt_.isValid() && !exhausted_)
        stmt_.reset();
    parked_ = stmt_.isValid() && !exhausted_;
}

void Query::open()
{
    close();
    Database& db = Database::instance();
    translated_ = translateSql(sqlText(), db);
    if (sumFraction_ != 0)
        translated_ = roundSums(translated_, sumFraction_);
    stmt_ = db.prepare(translated_, true);
    if (!stmt_.isReadOnly()) {
        finalizeStmt();
        throw Error(QStringLiteral("Запрос может только читать данные"));
    }
    const int n = stmt_.columnCount();
    fields_.resize(n);
    for (int i = 0; i < n; ++i) {
        QueryField& f = fields_[i];
        f.name = resultColumnName(stmt_.columnName(i));
        f.type = typeFromDecl(stmt_.columnDeclType(i));
        const auto d = display_.value(f.name.toLower());
        f.displayLabel = d.first.isEmpty() ? f.name : d.first;
        f.displayWidth = d.second;
    }
    db.registerClosable(this);
    active_ = true;
    // The first page tells whether there are rows and the type of computed columns.
    try {
        fetch(0);
    } catch (...) {
        close();
        throw;
    }
    if (const auto it = pages_.find(0); it != pages_.end()) {
        for (int i = 0; i < n; ++i) {
            if (!stmt_.columnDeclType(i).isEmpty())
                continue;
            for (const Row& r : it->second) {
                const QVariant& v = r.at(i);
                if (v.isNull())
                    continue;
                if (v.typeId() == QMetaType::Double)
                    fields_[i].type = FieldType::Float;
                else if (v.typeId() == QMetaType::LongLong)
                    fields_[i].type = FieldType::Integer;
                break;
            }
        }
    }
    first();
    emit opened();
}

bool Query::stepOrFinish()
{
    try {
        if (stmt_.step())
            return true;
    } catch (const Error&) {
        exhausted_ = true;
        stmt_.reset();
        throw;
    }
    exhausted_ = true;
    stmt_.reset(); // a finished reader holds no lock
    return false;
}

void Query::resetStepper()
{
    stmt_.reset();
    stepped_ = 0;
    exhausted_ = false;
    parked_ = false;
}

const Query::Row* Query::fetch(int row)
{
    if (!active_ || row < 0)
        return nullptr;
    const int page = row / kPage;
    if (auto it = pages_.find(page); it != pages_.end())
        return row % kPage < it->second.size() ? &it->second[row % kPage] : nullptr;
    if (exhausted_ && page * kPage >= stepped_)
        return nullptr;
    // Behind the stepper, or after a park: the statement runs again from its start.
    if (page * kPage < stepped_ || parked_)
        resetStepper();
    const int n = fields_.size();
    // Skip to the page without keeping the rows in between.
    while (stepped_ < page * kPage) {
        bool got = false;
        try {
            got = stepOrFinish();
        } catch (const Error&) {
            count_ = stepped_;
            throw;
        }
        if (got) {
            ++stepped_;
            continue;
        }
        count_ = stepped_;
        return nullptr;
    }
    QVector<Row> rows;
    rows.reserve(kPage);
    while (rows.size() < kPage) {
        if (stepOrFinish()) {
            Row r(n);
            for (int c = 0; c < n; ++c)
                r[c] = stmt_.columnValue(c);
            rows.push_back(std::move(r));
            ++stepped_;
            continue;
        }
        break;
    }
    if (exhausted_)
        count_ = stepped_;
    if (rows.isEmpty())
        return nullptr;
    // Keep the cache bounded: drop the pages farthest from this one.
    while (static_cast<int>(pages_.size()) >= kMaxPages) {
        auto far = pages_.begin();
        auto last = std::prev(pages_.end());
        if (std::abs(last->first - page) > std::abs(far->first - page))
            far = last;
        pages_.erase(far);
    }
    auto& stored = pages_[page] = std::move(rows);
    return row % kPage < stored.size() ? &stored[row % kPage] : nullptr;
}

void Query::ensureCount()
{
    if (count_ >= 0 || !active_)
        return;
    // Counting steps the open statement to its end: the work done so far (a sort,
    // a grouping) is not repeated, as a separate count(*) would do. The first few
    // pages are kept on the way, so the top of the list stays at hand.
    if (parked_)
        resetStepper();
    const int n = fields_.size();
    constexpr int kKeepPages = 1;
    QVector<Row> rows;
    for (;;) {
        if (stepOrFinish()) {
            const int page = stepped_ / kPage;
            if (page < kKeepPages && !pages_.count(page)) {
                Row r(n);
                for (int c = 0; c < n; ++c)
                    r[c] = stmt_.columnValue(c);
                rows.push_back(std::move(r));
                if (rows.size() == kPage) {
                    pages_[page] = std::move(rows);
                    rows = {};
                }
            }
            ++stepped_;
            continue;
        }
        break;
    }
    if (!rows.isEmpty())
        pages_[(stepped_ - 1) / kPage] = std::move(rows);
    count_ = stepped_;
}

int Query::recordCount()
{
    ensureCount();
    return count_ < 0 ? 0 : count_;
}

bool Query::isEmpty()
{
    return !active_ || fetch(0) == nullptr;
}

void Query::setRow(int r)
{
    const Row* p = fetch(r);
    if (!p) {
        if (r == 0 || row_ < 0) {
            row_ = -1;
            current_.clear();
            eof_ = bof_ = true;
            emit currentChanged(row_);
        }
        return;
    }
    row_ = r;
    current_ = *p;
    emit currentChanged(row_);
}

void Query::first()
{
    setRow(0);
    bof_ = true;
    eof_ = row_ < 0;
}

void Query::next()
{
    if (row_ < 0) {
        eof_ = true;
        return;
    }
    if (!fetch(row_ + 1)) {
        eof_ = true;
        return;
    }
    setRow(row_ + 1);
    bof_ = false;
    eof_ = false;
}

void Query::prior()
{
    if (row_ <= 0) {
        bof_ = true;
        return;
    }
    setRow(row_ - 1);
    bof_ = false;
    eof_ = false;
}

void Query::last()
{
    const int n = recordCount();
    if (n <= 0) {
        first();
        return;
    }
    setRow(n - 1);
    eof_ = true;
    bof_ = n == 1;
}

bool Query::moveTo(int row)
{
    if (!fetch(row))
        return false;
    setRow(row);
    bof_ = row == 0;
    eof_ = false;
    return true;
}

int Query::fieldIndex(const QString& name) const
{
    for (int i = 0; i < fields_.size(); ++i)
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant Query::value(int col) const
{
    if (col < 0 || col >= fields_.size())
        throw Error(QStringLiteral("Нет поля с номером %1").arg(col));
    if (col >= current_.size())
        return {};
    return current_.at(col);
}

QVariant Query::value(const QString& name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Поле '%1' не найдено").arg(name));
    return value(i);
}

QString Query::asString(int col) const
{
    return displayText(value(col), fields_.at(col).type);
}

QString Query::asString(const QString& name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Поле '%1' не найдено").arg(name));
    return asString(i);
}

double Query::asFloat(const QString& name) const
{
    const QVariant v = value(name);
    return v.isNull() ? 0.0 : v.toDouble();
}

qint64 Query::asInteger(const QString& name) const
{
    const QVariant v = value(name);
    return v.isNull() ? 0 : v.toLongLong();
}

QVariant Query::valueAt(int row, int col)
{
    const Row* r = fetch(row);
    if (!r || col < 0 || col >= r->size())
        return {};
    return r->at(col);
}

QString Query::textAt(int row, int col)
{
    if (col < 0 || col >= fields_.size())
        return {};
    return displayText(valueAt(row, col), fields_.at(col).type);
}

} // namespace db
