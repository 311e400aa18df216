#include "platform/db/query.h"

#include "platform/db/background.h"
#include "platform/db/dialect.h"
#include "platform/db/sql/passes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>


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

// Frees what a closed list kept on a thread of its own: the row ids of five
// million rows took the next first screen 10 ms to give back to the system.
class Dropper {
public:
    static void drop(std::shared_ptr<void> p)
    {
        static Dropper d;
        {
            std::lock_guard lock(d.mutex_);
            d.queue_.push_back(std::move(p));
        }
        d.wake_.notify_one();
    }

private:
    Dropper() : thread_([this] { loop(); }) {}
    ~Dropper()
    {
        {
            std::lock_guard lock(mutex_);
            end_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return end_ || !queue_.empty(); });
            std::vector<std::shared_ptr<void>> batch = std::move(queue_);
            queue_.clear();
            lock.unlock();
            batch.clear();
            lock.lock();
            if (end_ && queue_.empty())
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<void>> queue_;
    bool end_ = false;
    std::thread thread_;
};

// A frame's worth of counting on this thread: a small list is counted at once.
constexpr qint64 kCountHereMs = 4;

} // namespace

Query::Query(QObject* parent) : QObject(parent) {}

Query::~Query()
{
    stopCount(); // before the object its result is posted to goes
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

void Query::stopCount()
{
    ++generation_;
    launchPending_ = false;
    if (counter_) {
        counter_->cancel();
        counter_.reset();
    }
}

void Query::stopBackground()
{
    if (!counter_ || !Database::instance().countBlocksWrites())
        return;
    // A write waits for the count's lock: it starts again once the write is done.
    stopCount();
    restartCount();
}

void Query::restartCount()
{
    QTimer::singleShot(Database::instance().inTransaction() ? 50 : 0, this, [this, gen = generation_] {
        if (gen != generation_ || !active_ || count_ >= 0 || counter_)
            return;
        if (Database::instance().inTransaction())
            restartCount();
        else
            launchCount();
    });
}

void Query::readRow(Row& r) const
{
    const int n = fields_.size();
    r.resize(n);
    for (int c = 0; c < n; ++c)
        r[c] = stmt_.columnValue(c);
}

void Query::noteIds()
{
    if (!idsRead_ || idsRead_->rows() != stepped_)
        return;
    qint64 ids[2] = {0, 0};
    for (int k = 0; k < idColumns_; ++k)
        ids[k] = stmt_.columnInt64(fields_.size() + k);
    if (!idsRead_->append(ids))
        idsRead_.reset();
}

std::size_t Query::rowIdBytes() const
{
    std::size_t n = ids_ ? ids_->bytes() : 0;
    if (idsRead_ && idsRead_.get() != ids_.get())
        n += idsRead_->bytes();
    return n;
}

void Query::close()
{
    const bool was = active_;
    stopCount();
    countError_.clear();
    countedHere_ = false;
    if (ids_ || idsRead_ || pages_.size() > 1) {
        auto kept = std::make_shared<std::tuple<std::shared_ptr<RowIds>, std::unique_ptr<RowIds>,
                                                std::map<int, QVector<Row>>>>(std::move(ids_), std::move(idsRead_),
                                                                              std::move(pages_));
        Dropper::drop(std::move(kept));
    }
    ids_.reset();
    idsRead_.reset();
    byId_.finalize();
    idColumns_ = 0;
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
    if (!engineSql_.isEmpty()) {
        translated_ = engineSql_;
    } else {
        translated_ = translateSql(sqlText(), db);
        if (sumFraction_ != 0)
            translated_ = roundSums(translated_, sumFraction_);
    }
    // The row ids ride along as hidden last columns; a statement the engine
    // refuses with them is read without.
    int width = 0;
    const QString withIds = sql::withRowIds(translated_, &width);
    if (!withIds.isEmpty()) {
        try {
            stmt_ = db.prepareReader(withIds);
            idColumns_ = width;
        } catch (const Error&) {
            idColumns_ = 0;
        }
    }
    if (idColumns_ == 0)
        stmt_ = db.prepareReader(translated_);
    prepared_ = idColumns_ > 0 ? withIds : translated_;
    if (!stmt_.isReadOnly()) {
        finalizeStmt();
        idColumns_ = 0;
        throw Error(QStringLiteral("Запрос может только читать данные"));
    }
    const int n = stmt_.columnCount() - idColumns_;
    if (idColumns_ > 0)
        idsRead_ = std::make_unique<RowIds>(idColumns_);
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
    if (count_ >= 0)
        stopCount(); // the first page was all of it
    first();
    emit opened();
}

void Query::startCount()
{
    if (!countError_.isEmpty())
        throw Error(countError_);
    if (!active_ || count_ >= 0 || countedHere_)
        return;
    countedHere_ = true;
    // A frame's worth here, once per open: the pages read stay cached.
    QElapsedTimer spent;
    spent.start();
    try {
        // A page the server still has to send is left to the count alongside: its
        // round trip alone may take longer than the frame.
        while (count_ < 0 && !exhausted_ && static_cast<int>(pages_.size()) < kMaxPages - 1
               && spent.elapsed() < kCountHereMs && stmt_.rowsAtHand() >= kPage) {
            if (parked_ || !pages_.count(0))
                break;
            fetch(stepped_);
        }
    } catch (const Error& e) {
        countError_ = e.message();
        throw;
    }
    if (count_ >= 0) {
        if (idsRead_ && idsRead_->rows() == count_)
            ids_ = std::shared_ptr<RowIds>(std::move(idsRead_));
        stopCount(); // counted here: one started alongside is not needed
        return;
    }
    if (counter_)
        return;
    // Inside a transaction another connection would not see its rows.
    if (Database::instance().inTransaction()) {
        ensureCount();
        QTimer::singleShot(0, this, [this, gen = generation_] {
            if (gen == generation_ && count_ >= 0)
                emit counted(count_);
        });
        return;
    }
    launchAfterPaint();
}

namespace {

// Posted at the priority of a paint request, so that it comes after the paints
// already asked for.
class LaunchEvent : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    explicit LaunchEvent(quint64 gen) : QEvent(kind()), generation(gen) {}
    quint64 generation;
};

} // namespace

void Query::launchAfterPaint()
{
    // The first screen is read and painted without the count beside it: on a busy
    // machine the two shared the cores and the memory map, and the screen waited.
    launchPending_ = true;
    QCoreApplication::postEvent(this, new LaunchEvent(generation_), Qt::LowEventPriority);
}

bool Query::event(QEvent* e)
{
    if (e->type() != LaunchEvent::kind())
        return QObject::event(e);
    if (static_cast<LaunchEvent*>(e)->generation != generation_ || !launchPending_)
        return true;
    launchPending_ = false;
    if (!active_ || count_ >= 0 || counter_)
        return true;
    if (Database::instance().inTransaction())
        restartCount();
    else
        launchCount();
    return true;
}

void Query::launchCount()
{
    const quint64 gen = generation_;
    counter_ = Database::instance().countInBackground(prepared_, idColumns_, [this, gen] {
        QMetaObject::invokeMethod(this, [this, gen] { countEnded(gen); }, Qt::QueuedConnection);
    });
}

void Query::countEnded(quint64 generation)
{
    if (generation != generation_ || !counter_)
        return;
    const CountResult r = counter_->wait();
    counter_.reset();
    switch (r.state) {
    case CountResult::State::Done:
        if (count_ < 0) {
            count_ = static_cast<int>(r.rows);
            if (r.ids && r.ids->rows() == r.rows && r.ids->width() == idColumns_)
                ids_ = r.ids;
        }
        emit counted(count_);
        return;
    case CountResult::State::Failed:
        emit countFailed();
        return;
    case CountResult::State::Busy:
        // Another connection could not read (a table held exclusively): here then.
        try {
            ensureCount();
        } catch (const Error&) {
            emit countFailed();
            return;
        }
        emit counted(count_);
        return;
    case CountResult::State::Cancelled:
    case CountResult::State::Running:
        return;
    }
}

void Query::readMore()
{
    if (!canReadMore())
        return;
    try {
        fetch(stepped_);
    } catch (const Error&) {
        emit countFailed();
    }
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

void Query::cachePage(int page, QVector<Row> rows)
{
    // Keep the cache bounded: drop the pages farthest from this one.
    while (static_cast<int>(pages_.size()) >= kMaxPages) {
        auto far = pages_.begin();
        auto last = std::prev(pages_.end());
        if (std::abs(last->first - page) > std::abs(far->first - page))
            far = last;
        pages_.erase(far);
    }
    pages_[page] = std::move(rows);
}

const Query::Row* Query::fetchById(int page)
{
    const qint64 from = qint64(page) * kPage;
    const qint64 to = std::min<qint64>(from + kPage, ids_->rows());
    if (from >= to)
        return nullptr;
    if (!byId_.isValid()) {
        QString list;
        for (int i = 1; i <= kPage; ++i)
            list += (i > 1 ? QStringLiteral(",?") : QStringLiteral("?")) + QString::number(i);
        byId_ = Database::instance().prepare(
            QStringLiteral("SELECT * FROM (%1) WHERE %2%3 IN (%4)").arg(prepared_, QLatin1String(sql::kRowIdName)).arg(0).arg(list),
            true);
    }
    byId_.reset();
    byId_.clearBindings();
    for (qint64 r = from; r < to; ++r)
        byId_.bindInt64(static_cast<int>(r - from + 1), ids_->at(r, 0));
    const int n = fields_.size();
    auto key = [this](qint64 a, qint64 b) { return idColumns_ > 1 ? (a << 32) | b : a; };
    QHash<qint64, Row> found;
    try {
        while (byId_.step()) {
            Row r(n);
            for (int c = 0; c < n; ++c)
                r[c] = byId_.columnValue(c);
            const qint64 a = byId_.columnInt64(n);
            const qint64 b = idColumns_ > 1 ? byId_.columnInt64(n + 1) : 0;
            found.insert(key(a, b), std::move(r));
        }
    } catch (const Error&) {
        byId_.reset();
        throw;
    }
    byId_.reset(); // a finished reader holds no lock
    QVector<Row> rows;
    rows.reserve(static_cast<int>(to - from));
    for (qint64 r = from; r < to; ++r) {
        const auto it = found.constFind(key(ids_->at(r, 0), idColumns_ > 1 ? ids_->at(r, 1) : 0));
        // A row gone since the count reads as empty until the next refresh.
        rows.push_back(it != found.constEnd() ? *it : Row(n));
    }
    cachePage(page, std::move(rows));
    return &pages_[page][0];
}

const Query::Row* Query::fetch(int row)
{
    if (!active_ || row < 0)
        return nullptr;
    const int page = row / kPage;
    if (auto it = pages_.find(page); it != pages_.end())
        return row % kPage < it->second.size() ? &it->second[row % kPage] : nullptr;
    if (exhausted_ && page * kPage >= stepped_ && (!ids_ || row >= ids_->rows()))
        return nullptr;
    // With the ids of every row the page is read by them, the statement is not run again.
    if (ids_ && count_ >= 0) {
        if (row >= ids_->rows())
            return nullptr;
        const Row* p = fetchById(page);
        return p ? &pages_[page][row % kPage] : nullptr;
    }
    // Behind the stepper, or after a park: the statement runs again from its start.
    if (page * kPage < stepped_ || parked_)
        resetStepper();
    // Skip to the page without keeping the rows in between.
    while (stepped_ < page * kPage) {
        bool more = false;
        try {
            more = stepOrFinish();
        } catch (const Error&) {
            count_ = stepped_;
            throw;
        }
        if (more) {
            noteIds();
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
            Row r;
            readRow(r);
            rows.push_back(std::move(r));
            noteIds();
            ++stepped_;
            continue;
        }
        break;
    }
    if (exhausted_)
        count_ = stepped_;
    if (rows.isEmpty())
        return nullptr;
    cachePage(page, std::move(rows));
    const auto& stored = pages_[page];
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
    constexpr int kKeepPages = 1;
    QVector<Row> rows;
    for (;;) {
        if (stepOrFinish()) {
            const int page = stepped_ / kPage;
            if (page < kKeepPages && !pages_.count(page)) {
                Row r;
                readRow(r);
                rows.push_back(std::move(r));
                if (rows.size() == kPage) {
                    pages_[page] = std::move(rows);
                    rows = {};
                }
            }
            noteIds();
            ++stepped_;
            continue;
        }
        break;
    }
    if (!rows.isEmpty())
        pages_[(stepped_ - 1) / kPage] = std::move(rows);
    count_ = stepped_;
    if (idsRead_ && idsRead_->rows() == count_)
        ids_ = std::shared_ptr<RowIds>(std::move(idsRead_));
}

int Query::recordCount()
{
    if (launchPending_ && count_ < 0 && active_) {
        // Counted here before the count went off this thread: told as it would have.
        launchPending_ = false;
        ensureCount();
        emit counted(count_);
        return count_;
    }
    if (count_ < 0 && counter_) {
        // The count under way is nearer its end than a new one; a failed one
        // fails again here, with the engine's message.
        if (counter_->wait().state == CountResult::State::Done)
            countEnded(generation_);
        else
            stopCount();
    }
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

void Query::eachRow(int colA, int colB, const std::function<void(const QVariant&, const QVariant&)>& row)
{
    const int n = recordCount();
    if (n <= 0)
        return;
    const int f = fields_.size();
    auto pick = [f](const Row& r, int c) { return c >= 0 && c < f && c < r.size() ? r.at(c) : QVariant(); };
    if (!ids_ || ids_->rows() != n) {
        for (int r = 0; r < n; ++r) {
            const Row* p = fetch(r);
            row(p ? pick(*p, colA) : QVariant(), p ? pick(*p, colB) : QVariant());
        }
        return;
    }
    // The pages not cached are read as fetchById reads them, but in one pass of
    // the statement: building every column of each page costs ten times the pass.
    auto key = [this](qint64 a, qint64 b) { return idColumns_ > 1 ? (a << 32) | b : a; };
    std::unordered_map<qint64, std::pair<QVariant, QVariant>> current;
    bool allCached = true;
    for (int p = 0; p * kPage < n && allCached; ++p)
        allCached = pages_.count(p) > 0;
    if (!allCached) {
        current.reserve(static_cast<size_t>(n));
        Statement st = Database::instance().prepare(prepared_, true);
        const bool a = colA >= 0 && colA < f, b = colB >= 0 && colB < f;
        while (st.step())
            current.emplace(key(st.columnInt64(f), idColumns_ > 1 ? st.columnInt64(f + 1) : 0),
                            std::pair{a ? st.columnValue(colA) : QVariant(), b ? st.columnValue(colB) : QVariant()});
    }
    for (int r = 0; r < n; ++r) {
        if (const auto it = pages_.find(r / kPage); it != pages_.end()) {
            const Row* p = r % kPage < it->second.size() ? &it->second[r % kPage] : nullptr;
            row(p ? pick(*p, colA) : QVariant(), p ? pick(*p, colB) : QVariant());
            continue;
        }
        // A row gone since the count reads as empty, as on the grid.
        const auto it = current.find(key(ids_->at(r, 0), idColumns_ > 1 ? ids_->at(r, 1) : 0));
        if (it == current.end())
            row(QVariant(), QVariant());
        else
            row(it->second.first, it->second.second);
    }
}

QString Query::textAt(int row, int col)
{
    if (col < 0 || col >= fields_.size())
        return {};
    return displayText(valueAt(row, col), fields_.at(col).type);
}

} // namespace db
