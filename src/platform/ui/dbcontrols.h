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

#include <functional>
#include <memory>

namespace ui {

// Writes the pending text of every bound control of `table` into its field; a float
// field that refuses the text shows the refusal and returns false.
bool commitAll(db::Table& table);

// A store refused because another user changed or deleted the record since this
// copy read it (on a server): says so and, for a changed record, offers to read it
// again, which drops what was typed (*reloaded tells). False for any other
// failure, which the caller reports as before.
bool reportConflict(db::Table& table, const db::Error& error, bool* reloaded = nullptr);

// Tells what the engine noted for the user although the command succeeded (a
// commit whose answer was lost and that the server confirmed).
void tellNotices();

// The text of a failed statement as the windows show it; on a server the engine's
// message follows, which names the server and the database and says what happened.
QString sqlFailure(const QString& sqlText, const db::Error& error);

// What every data-aware control shares: the binding to a field of a cursor, the
// reload when the cursor moves (deferred while the control's window is hidden), the
// edit started by the user's first change, and the write of the pending text.
class FieldLink : public QObject {
public:
    using Text = std::function<QString()>;
    using Show = std::function<void(const QString&)>;
    // `text` reads the control's text, `show` puts a field's value into it.
    FieldLink(QWidget* control, Text text, Show show);

    void bind(db::Table* table, const QString& field);
    void unbind(const QString& field); // no table, only the field's name
    db::Table* table() const { return table_; }
    QString field() const { return field_; }
    QWidget* control() const { return control_; }

    // The user changed the text: marks it pending and puts a browsed record into edit.
    void userChanged();
    // Writes a pending text into the field; false when the field refused it.
    bool commit();
    // Shows the field's value (`show` of the field's text); nothing pending after it.
    void reload();
    // Shows `text` as the field's, not as a change of the user.
    void load(const QString& text);
    // While set, changes of the control are not the user's; returns the old setting.
    bool setLoading(bool on);
    // The cursor moved while the control's window was hidden: reload when it shows.
    bool stale = false;

private:
    QWidget* control_;
    Text text_;
    Show show_;
    QPointer<db::Table> table_;
    QString field_;
    bool loading_ = false;
    bool dirty_ = false;
};

class DBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DBEdit(QWidget* parent = nullptr);
    void bind(db::Table* table, const QString& field) { link_->bind(table, field); }
    db::Table* table() const { return link_->table(); }
    QString field() const { return link_->field(); }
    // Writes the text into the field; false when the field refused it.
    bool commit() { return link_->commit(); }
    void reload() { link_->reload(); } // shows the field's value

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    std::unique_ptr<FieldLink> link_;
};

class DBComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DBComboBox(QWidget* parent = nullptr); // editable: any text is accepted
    void bind(db::Table* table, const QString& field) { link_->bind(table, field); }
    db::Table* table() const { return link_->table(); }
    QString field() const { return link_->field(); }
    bool commit() { return link_->commit(); }
    void reload() { link_->reload(); }
    // Replaces the suggestions and keeps the text typed in the box.
    void setSuggestions(const QStringList& items);

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    std::unique_ptr<FieldLink> link_;
};

class DBMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DBMemo(QWidget* parent = nullptr);
    void bind(db::Table* table, const QString& field);
    // Read-only: shows the field of the query's current row (the list windows' notes).
    void bind(db::Query* query, const QString& field);
    db::Table* table() const { return link_->table(); }
    QString field() const { return link_->field(); }
    bool commit() { return link_->commit(); }
    void reload();

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    std::unique_ptr<FieldLink> link_;
    QPointer<db::Query> query_;
};

// A read-only text showing a field.
class DBText : public QLabel {
    Q_OBJECT
public:
    explicit DBText(QWidget* parent = nullptr);
    void bind(db::Table* table, const QString& field) { link_->bind(table, field); }
    QString field() const { return link_->field(); }
    void reload() { link_->reload(); }

private:
    std::unique_ptr<FieldLink> link_;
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
