#include "platform/db/table.h"

#include "platform/db/operations.h"

namespace db {

namespace {

// A cached statement in use: reset and unbound when the scope ends.
struct Stmt {
    Statement& st;
    ~Stmt()
    {
        st.reset();
        st.clearBindings();
    }
};

} // namespace

Table::Table(const QString& tableName, bool exclusive, QObject* parent)
    : QObject(parent), table_(tableName.toLower()), exclusive_(exclusive)
{
}

Table::~Table()
{
    finalizeStatements();
    Database::instance().unregisterClosable(this);
}

Statement& Table::statement(const QString& sql) const
{
    if (const auto it = stmts_.find(sql); it != stmts_.end())
        return it->second;
    return stmts_.emplace(sql, Database::instance().prepare(sql, true)).first->second;
}

void Table::finalizeStatements()
{
    stmts_.clear();
}

void Table::setTableName(const QString& tableName)
{
    if (isOpen())
        throw Error(QStringLiteral("Таблица открыта: нельзя сменить её имя"));
    table_ = tableName.toLower();
}

void Table::open()
{
    if (isOpen())
        return;
    Database& db = Database::instance();
    fields_ = db.fields(table_);
    index_.clear();
    QStringList cols, marks, sets;
    for (int i = 0; i < fields_.size(); ++i) {
        index_.insert(fields_[i].name.toLower(), i);
        if (i == 0)
            continue;
        cols << fields_[i].name;
        marks << QStringLiteral("?%1").arg(i);
        sets << QStringLiteral("%1=?%2").arg(fields_[i].name).arg(i);
    }
    insertSql_ = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                     .arg(table_, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    updateSql_ = QStringLiteral("UPDATE %1 SET %2 WHERE Id=?%3").arg(table_, sets.join(QLatin1Char(','))).arg(fields_.size());
    if (exclusive_)
        ops().lockExclusive(table_);
    db.registerClosable(this);
    buffer_ = QVector<QVariant>(fields_.size());
    saved_ = buffer_;
    setState(State::Browse);
    first();
}

void Table::close()
{
    if (!isOpen())
        return;
    finalizeStatements();
    Database::instance().unregisterClosable(this);
    currentId_ = -1;
    buffer_.clear();
    saved_.clear();
    eof_ = bof_ = true;
    setState(State::Inactive);
}

void Table::requireOpen() const
{
    if (!isOpen())
        throw Error(QStringLiteral("Таблица %1 не открыта").arg(Database::fileName(table_)));
}

int Table::fieldIndex(const QString& name) const
{
    for (int i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name)
            return i;
    return index_.value(name.toLower(), -1);
}

int Table::idx(const QString& field) const
{
    requireOpen();
    const int i = fieldIndex(field);
    if (i < 0)
        throw Error(QStringLiteral("Поле '%1' не найдено в таблице %2").arg(field, Database::fileName(table_)));
    return i;
}

const FieldDef& Table::fieldDef(const QString& name) const
{
    return fields_.at(idx(name));
}

void Table::setState(State s)
{
    if (state_ == s)
        return;
    state_ = s;
    emit stateChanged(s);
}

bool Table::loadWhere(const QString& tail, qint64 arg, bool hasArg)
{
    QStringList cols;
    for (const FieldDef& f : fields_)
        cols << f.name;
    const QString sql = QStringLiteral("SELECT %1 FROM %2 %3").arg(cols.join(QLatin1Char(',')), table_, tail);
    Stmt s{statement(sql)};
    s.st.setContext(Database::fileName(table_));
    if (hasArg)
        s.st.bindInt64(1, arg);
    if (s.st.step()) {
        for (int c = 0; c < fields_.size(); ++c)
            buffer_[c] = s.st.columnValue(c);
        saved_ = buffer_;
        currentId_ = buffer_.value(0).toLongLong();
        return true;
    }
    return false;
}

void Table::loadEmptyPosition()
{
    currentId_ = -1;
    buffer_ = QVector<QVariant>(fields_.size());
    saved_ = buffer_;
    eof_ = bof_ = true;
}

void Table::first()
{
    requireOpen();
    if (isModified())
        post();
    if (!loadWhere(QStringLiteral("ORDER BY Id LIMIT 1"), 0, false))
        loadEmptyPosition();
    bof_ = true;
    eof_ = currentId_ < 0;
    emit dataChanged();
    emit afterScroll();
}

void Table::last()
{
    requireOpen();
    if (isModified())
        post();
    if (!loadWhere(QStringLiteral("ORDER BY Id DESC LIMIT 1"), 0, false))
        loadEmptyPosition();
    eof_ = true;
    bof_ = currentId_ < 0;
    emit dataChanged();
    emit afterScroll();
}

void Table::next()
{
    requireOpen();
    if (isModified())
        post();
    if (currentId_ < 0 || !loadWhere(QStringLiteral("WHERE Id > ?1 ORDER BY Id LIMIT 1"), currentId_, true)) {
        eof_ = true;
        return;
    }
    eof_ = bof_ = false;
    emit dataChanged();
    emit afterScroll();
}

void Table::prior()
{
    requireOpen();
    if (isModified())
        post();
    if (currentId_ < 0 || !loadWhere(QStringLiteral("WHERE Id < ?1 ORDER BY Id DESC LIMIT 1"), currentId_, true)) {
        bof_ = true;
        return;
    }
    eof_ = bof_ = false;
    emit dataChanged();
    emit afterScroll();
}

bool Table::locate(qint64 id)
{
    requireOpen();
    if (isModified())
        post();
    const QVector<QVariant> keepBuf = buffer_, keepSaved = saved_;
    const qint64 keepId = currentId_;
    if (!loadWhere(QStringLiteral("WHERE Id = ?1"), id, true)) {
        buffer_ = keepBuf;
        saved_ = keepSaved;
        currentId_ = keepId;
        return false;
    }
    eof_ = bof_ = false;
    emit dataChanged();
    emit afterScroll();
    return true;
}

bool Table::isEmpty() const
{
    return currentId_ < 0 && state_ != State::Insert;
}

qint64 Table::recordCount() const
{
    requireOpen();
    Stmt s{statement(QStringLiteral("SELECT count(*) FROM %1").arg(table_))};
    s.st.setContext(Database::fileName(table_));
    s.st.step();
    return s.st.columnInt64(0);
}

void Table::append()
{
    requireOpen();
    if (isModified())
        post();
    savedId_ = currentId_;
    buffer_ = QVector<QVariant>(fields_.size());
    setState(State::Insert);
    emit dataChanged();
    emit afterScroll();
}

void Table::edit()
{
    requireOpen();
    if (isModified())
        return;
    if (currentId_ < 0) {
        append(); // editing an empty table starts a new record, as the data layer did
        return;
    }
    setState(State::Edit);
}

void Table::post()
{
    requireOpen();
    if (!isModified())
        return;
    const QString file = Database::fileName(table_);
    for (int i = 1; i < fields_.size(); ++i) {
        const FieldDef& f = fields_[i];
        if ((f.type == FieldType::String) && f.size > 0 && buffer_[i].typeId() == QMetaType::QString
            && buffer_[i].toString().size() > f.size)
            buffer_[i] = buffer_[i].toString().left(f.size);
    }
    const bool inserting = state_ == State::Insert;
    // The record counts as stored only once its commit is known to have happened.
    const Snapshot before = snapshot();
    try {
        if (!inserting && Database::instance().guardsStaleWrites())
            postShared(file);
        else
            postPlain(file, inserting);
    } catch (const CommitInDoubt& e) {
        if (e.committed() && doubtful_ && doubtful_->pending == before.buffer) {
            // The earlier post stood after all: stored, once.
            restore(doubtful_->stored);
            doubtful_.reset();
            Database::instance().addNotice(e.message());
            return;
        }
        doubtful_.reset();
        if (!e.committed())
            doubtful_ = Doubtful{before.buffer, stored_};
        putBack(before);
        throw;
    } catch (...) {
        putBack(before);
        throw;
    }
    doubtful_.reset();
}

void Table::putBack(const Snapshot& before)
{
    // Untouched when the failure came before the record was taken as stored.
    if (state_ != before.state || buffer_ != before.buffer || saved_ != before.saved)
        restore(before);
}

void Table::commitStored(Transaction& scope)
{
    stored_ = snapshot();
    scope.commit();
}

void Table::postPlain(const QString& file, bool inserting)
{
    // An explicit transaction commits at once even while a list is half read;
    // an implicit one would wait for the reader to finish.
    Transaction scope(Transaction::Mode::Join);
    scope.noteWrite(file);
    qint64 id = currentId_;
    {
        Stmt s{statement(inserting ? insertSql_ : updateSql_)};
        s.st.setContext(file);
        for (int i = 1; i < fields_.size(); ++i)
            s.st.bindValue(i, buffer_[i]);
        if (!inserting)
            s.st.bindInt64(fields_.size(), currentId_);
        s.st.step();
        if (!inserting && s.st.changes() == 0)
            throw Error(QStringLiteral("%1: запись Id=%2 не найдена: её удалили").arg(file).arg(currentId_));
        if (inserting)
            id = s.st.lastInsertId();
    }
    // The row now holds exactly the values bound: no need to read it back.
    buffer_[0] = id;
    saved_ = buffer_;
    currentId_ = id;
    setState(State::Browse);
    eof_ = bof_ = false;
    emit dataChanged();
    commitStored(scope);
}

Table::Snapshot Table::snapshot() const
{
    return {state_, buffer_, saved_, currentId_, savedId_, eof_, bof_};
}

void Table::restore(const Snapshot& s)
{
    if (!isOpen() || s.state == State::Inactive || s.buffer.size() != fields_.size())
        return;
    buffer_ = s.buffer;
    saved_ = s.saved;
    currentId_ = s.currentId;
    savedId_ = s.savedId;
    eof_ = s.eof;
    bof_ = s.bof;
    setState(s.state);
    emit dataChanged();
}

QString Table::unchangedSince(const QVector<int>& cols, int firstParam, QVector<QVariant>* binds) const
{
    QString where;
    for (int i : cols) {
        where += QStringLiteral(" AND %1 IS NOT DISTINCT FROM ?%2").arg(fields_[i].name).arg(firstParam++);
        binds->append(saved_[i]);
    }
    return where;
}

Conflict Table::conflict(const QString& file) const
{
    // Gone, or still there with other values.
    Stmt s{statement(QStringLiteral("SELECT Id FROM %1 WHERE Id=?1").arg(table_))};
    s.st.setContext(file);
    s.st.bindInt64(1, currentId_);
    if (!s.st.step())
        return Conflict(QStringLiteral("%1: запись Id=%2 удалена другим пользователем: изменения не записаны")
                            .arg(file)
                            .arg(currentId_),
                        true);
    return Conflict(QStringLiteral("%1: запись Id=%2 изменена другим пользователем, пока была открыта здесь: "
                                   "изменения не записаны")
                        .arg(file)
                        .arg(currentId_),
                    false);
}

void Table::postShared(const QString& file)
{
    // Only the fields changed here are written, each only while it still holds
    // what this copy read: another user's change is never overwritten, and one to
    // other fields of the record is kept.
    QVector<int> changed;
    for (int i = 1; i < fields_.size(); ++i)
        if (buffer_[i] != saved_[i])
            changed << i;
    if (changed.isEmpty())
        for (int i = 1; i < fields_.size(); ++i)
            changed << i;
    QStringList sets, cols;
    QVector<QVariant> binds;
    for (int i : changed) {
        sets << QStringLiteral("%1=?%2").arg(fields_[i].name).arg(binds.size() + 1);
        binds << buffer_[i];
    }
    for (const FieldDef& f : fields_)
        cols << f.name;
    binds << currentId_;
    QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE Id=?%3")
                      .arg(table_, sets.join(QLatin1Char(',')))
                      .arg(binds.size());
    sql += unchangedSince(changed, int(binds.size()) + 1, &binds);
    sql += QStringLiteral(" RETURNING ") + cols.join(QLatin1Char(','));
    QVector<QVariant> row;
    Transaction scope(Transaction::Mode::Join);
    scope.noteWrite(file);
    {
        Stmt s{statement(sql)};
        s.st.setContext(file);
        for (int i = 0; i < binds.size(); ++i)
            s.st.bindValue(i + 1, binds[i]);
        if (!s.st.step())
            throw conflict(file);
        for (int c = 0; c < fields_.size(); ++c)
            row << s.st.columnValue(c);
    }
    // What others changed in the other fields comes back with the row.
    buffer_ = row;
    saved_ = buffer_;
    setState(State::Browse);
    eof_ = bof_ = false;
    emit dataChanged();
    commitStored(scope);
}

void Table::cancel()
{
    requireOpen();
    if (state_ == State::Insert) {
        setState(State::Browse);
        try {
            if (savedId_ < 0 || !loadWhere(QStringLiteral("WHERE Id = ?1"), savedId_, true)) {
                if (!loadWhere(QStringLiteral("ORDER BY Id LIMIT 1"), 0, false))
                    loadEmptyPosition();
            }
        } catch (const Error&) {
            // Unreadable now (no connection): back on the row as it was read last.
            buffer_ = saved_;
            currentId_ = savedId_;
            if (currentId_ < 0)
                loadEmptyPosition();
        }
        emit dataChanged();
        emit afterScroll();
        return;
    }
    if (state_ == State::Edit) {
        buffer_ = saved_;
        setState(State::Browse);
        emit dataChanged();
    }
}

void Table::deleteRecord()
{
    requireOpen();
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (currentId_ < 0)
        throw Error(QStringLiteral("%1: нет записи для удаления").arg(Database::fileName(table_)));
    {
        Transaction scope(Transaction::Mode::Join);
        scope.noteWrite(Database::fileName(table_));
        if (Database::instance().guardsStaleWrites()) {
            // The record as this copy read it, or nothing: a change by another user
            // (its quantity already in the balance) is not deleted unseen.
            QVector<int> all;
            for (int i = 1; i < fields_.size(); ++i)
                all << i;
            QVector<QVariant> binds{currentId_};
            const QString sql = QStringLiteral("DELETE FROM %1 WHERE Id=?1").arg(table_)
                                + unchangedSince(all, 2, &binds) + QStringLiteral(" RETURNING Id");
            Stmt s{statement(sql)};
            s.st.setContext(Database::fileName(table_));
            for (int i = 0; i < binds.size(); ++i)
                s.st.bindValue(i + 1, binds[i]);
            if (!s.st.step())
                throw conflict(Database::fileName(table_));
        } else {
            Stmt s{statement(QStringLiteral("DELETE FROM %1 WHERE Id=?1").arg(table_))};
            s.st.setContext(Database::fileName(table_));
            s.st.bindInt64(1, currentId_);
            s.st.step();
        }
        scope.commit();
    }
    setState(State::Browse);
    const qint64 gone = currentId_;
    if (!loadWhere(QStringLiteral("WHERE Id > ?1 ORDER BY Id LIMIT 1"), gone, true)
        && !loadWhere(QStringLiteral("WHERE Id < ?1 ORDER BY Id DESC LIMIT 1"), gone, true))
        loadEmptyPosition();
    emit dataChanged();
    emit afterScroll();
}

QVariant Table::value(const QString& field) const
{
    const int i = idx(field);
    return i < buffer_.size() ? buffer_.at(i) : QVariant();
}

bool Table::isNull(const QString& field) const
{
    return value(field).isNull();
}

QString Table::asString(const QString& field) const
{
    const int i = idx(field);
    return displayText(buffer_.value(i), fields_.at(i).type);
}

double Table::asFloat(const QString& field) const
{
    const QVariant v = value(field);
    return v.isNull() ? 0.0 : v.toDouble();
}

qint64 Table::asInteger(const QString& field) const
{
    const QVariant v = value(field);
    return v.isNull() ? 0 : v.toLongLong();
}

QDate Table::asDate(const QString& field) const
{
    return dateFromStorage(value(field));
}

int Table::modifiableIndex(const QString& field) const
{
    requireOpen();
    if (!isModified())
        throw Error(QStringLiteral("%1: запись не в режиме редактирования").arg(Database::fileName(table_)));
    const int i = idx(field);
    if (fields_.at(i).type == FieldType::AutoInc)
        throw Error(QStringLiteral("Поле '%1' только для чтения").arg(field));
    return i;
}

void Table::setValue(const QString& field, const QVariant& v)
{
    setAt(modifiableIndex(field), v);
}

void Table::setAt(int i, const QVariant& v)
{
    const FieldDef& f = fields_.at(i);
    QVariant stored;
    if (!v.isNull() && v.isValid()) {
        switch (f.type) {
        case FieldType::String:
        case FieldType::Memo: {
            QString s = v.toString();
            if (f.type == FieldType::String && f.size > 0 && s.size() > f.size)
                s.truncate(f.size);
            if (!s.isEmpty())
                stored = s;
            break;
        }
        case FieldType::Float: {
            bool ok = false;
            const double d = v.toDouble(&ok);
            if (!ok)
                throw Error(QStringLiteral("'%1' не является числом (поле %2)").arg(v.toString(), f.name));
            stored = d;
            break;
        }
        case FieldType::Integer:
        case FieldType::AutoInc: {
            bool ok = false;
            const qint64 n = v.toLongLong(&ok);
            if (!ok)
                throw Error(QStringLiteral("'%1' не является целым числом (поле %2)").arg(v.toString(), f.name));
            stored = n;
            break;
        }
        case FieldType::Date: {
            QDate d = v.typeId() == QMetaType::QDate ? v.toDate() : QDate();
            if (!d.isValid() && !parseDate(v.toString(), &d))
                throw Error(QStringLiteral("'%1' не является датой (поле %2)").arg(v.toString(), f.name));
            stored = dateToStorage(d);
            break;
        }
        }
    }
    buffer_[i] = stored;
    emit fieldChanged(f.name);
}

void Table::setString(const QString& field, const QString& text)
{
    const int i = modifiableIndex(field);
    const FieldDef& f = fields_.at(i);
    if (f.type == FieldType::String || f.type == FieldType::Memo) {
        setAt(i, text);
        return;
    }
    if (text.trimmed().isEmpty()) {
        setAt(i, QVariant());
        return;
    }
    switch (f.type) {
    case FieldType::Float: {
        double d = 0;
        if (!parseFloat(text, &d))
            throw Error(QStringLiteral("'%1' не является числом (поле %2)").arg(text, f.name));
        setAt(i, d);
        return;
    }
    case FieldType::Integer: {
        bool ok = false;
        const qint64 n = text.trimmed().toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("'%1' не является целым числом (поле %2)").arg(text, f.name));
        setAt(i, n);
        return;
    }
    case FieldType::Date: {
        QDate d;
        if (!parseDate(text, &d))
            throw Error(QStringLiteral("'%1' не является датой (поле %2)").arg(text, f.name));
        setAt(i, d);
        return;
    }
    default:
        setAt(i, text);
    }
}

void Table::setFloat(const QString& field, double v)
{
    setValue(field, v);
}

void Table::setInteger(const QString& field, qint64 v)
{
    setValue(field, v);
}

void Table::setDate(const QString& field, const QDate& d)
{
    setValue(field, d.isValid() ? QVariant(d) : QVariant());
}

void Table::setNull(const QString& field)
{
    setValue(field, QVariant());
}

} // namespace db
