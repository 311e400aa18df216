#pragma once
// Controls bound to one field of a table cursor. They show the field whenever the
// cursor moves or reloads; the first change by the user puts the record into edit;
// the typed text is written to the field when the control loses the focus and
// before every post (Table::post callers use commitAll()).
#include "platform/db/query.h"
#include "platform/db/table.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

namespace ui {

// Writes the pending text of every bound control of `table` into its field; a float
// field that refuses the text shows the refusal and returns false.
bool commitAll(db::Table& table);

class DBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DBEdit(QWidget* parent = nullptr);
    void bind(db::Table* table, const QString& field);
    db::Table* table() const { return table_; }
    QString field() const { return field_; }
    bool commit(); // writes the text into the field; false when the field refused it
    void reload(); // shows the field's value

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    QPointer<db::Table> table_;
    QString field_;
    bool loading_ = false;
    bool dirty_ = false;
};

class DBComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DBComboBox(QWidget* parent = nullptr); // editable: any text is accepted
    void bind(db::Table* table, const QString& field);
    db::Table* table() const { return table_; }
    QString field() const { return field_; }
    bool commit();
    void reload();
    // Replaces the suggestions and keeps the text typed in the box.
    void setSuggestions(const QStringList& items);

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    QPointer<db::Table> table_;
    QString field_;
    bool loading_ = false;
    bool dirty_ = false;
};

class DBMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DBMemo(QWidget* parent = nullptr);
    void bind(db::Table* table, const QString& field);
    // Read-only: shows the field of the query's current row (the list windows' notes).
    void bind(db::Query* query, const QString& field);
    db::Table* table() const { return table_; }
    QString field() const { return field_; }
    bool commit();
    void reload();

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    QPointer<db::Table> table_;
    QPointer<db::Query> query_;
    QString field_;
    bool loading_ = false;
    bool dirty_ = false;
};

// A read-only text showing a field.
class DBText : public QLabel {
    Q_OBJECT
public:
    explicit DBText(QWidget* parent = nullptr);
    void bind(db::Table* table, const QString& field);
    QString field() const { return field_; }
    void reload();

private:
    QPointer<db::Table> table_;
    QString field_;
};

// A date picker that Tab and Shift+Tab leave, as the original form library's did;
// the arrow keys (and Ctrl with Left or Right) still move between day, month and year.
class DatePicker : public QDateEdit {
    Q_OBJECT
public:
    explicit DatePicker(QWidget* parent = nullptr);
    explicit DatePicker(QDate date, QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
};

} // namespace ui
