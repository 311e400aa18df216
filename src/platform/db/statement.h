#pragma once
#include <QString>
#include <QVariant>

#include <memory>

namespace db {

// A prepared statement of the engine, let go of when it goes. Parameters are
// numbered from 1 or named as written (":name", "?1"); columns from 0. Every
// failure is an Error with the engine's message.
class Statement {
public:
    Statement();
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return d_ != nullptr; }

    Statement& bindInt64(int pos, qint64 v);
    Statement& bindDouble(int pos, double v);
    Statement& bindText(int pos, const QString& v);
    Statement& bindUtf8(int pos, const QByteArray& v);
    // As bindUtf8, without a copy: `v` must stay unchanged until the statement has
    // been stepped and reset.
    Statement& bindUtf8Kept(int pos, const QByteArray& v);
    Statement& bindNull(int pos);
    // NULL for a null or invalid value; integers, doubles, text otherwise.
    Statement& bindValue(int pos, const QVariant& v);
    // The position of a named parameter; throws Error when the statement has none.
    int parameter(const QString& name) const;
    Statement& bindInt64(const QString& name, qint64 v) { return bindInt64(parameter(name), v); }
    Statement& bindDouble(const QString& name, double v) { return bindDouble(parameter(name), v); }
    Statement& bindText(const QString& name, const QString& v)
    {
        return bindText(parameter(name), v);
    }
    Statement& bindNull(const QString& name) { return bindNull(parameter(name)); }

    // True with a row to read, false when done.
    bool step();
    // How many more steps answer at once, without a round trip to a server.
    int rowsAtHand() const;
    // Back to the start, bindings kept; a reader that is reset holds no lock.
    void reset();
    void clearBindings();
    void finalize();

    // The text a failure names besides the engine's message (the table file).
    void setContext(const QString& context);
    // A refused step inside a transaction takes back that statement alone, on a
    // server too (a savepoint around it there). A writer that rolls the whole
    // transaction back on any refusal may spare the server the savepoint.
    void endsTransactionOnRefusal();

    bool isReadOnly() const;
    int columnCount() const;
    QString columnName(int col) const;
    // The declared type of a column taken straight from a table; empty otherwise.
    QString columnDeclType(int col) const;
    bool isNull(int col) const;
    qint64 columnInt64(int col) const;
    double columnDouble(int col) const; // NULL reads as 0
    QString columnText(int col) const;
    QVariant columnValue(int col) const; // NULL is an invalid QVariant

    // Rows the last step changed, and the key of the row it inserted.
    qint64 changes() const;
    qint64 lastInsertId() const;

    struct Impl;
    explicit Statement(std::unique_ptr<Impl> d);

private:
    std::unique_ptr<Impl> d_;
};

} // namespace db
