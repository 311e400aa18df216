#include "platform/ui/dbcontrols.h"

#include "platform/db/error.h"
#include "platform/ui/dialogs.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <vector>

namespace ui {

namespace {

// Every bound control, so that commitAll() reaches those of one cursor.
std::vector<QPointer<QWidget>>& registry()
{
    static std::vector<QPointer<QWidget>> controls;
    return controls;
}

void registerControl(QWidget* w)
{
    auto& r = registry();
    std::erase_if(r, [](const QPointer<QWidget>& p) { return p.isNull(); });
    for (const auto& p : r)
        if (p == w)
            return;
    r.emplace_back(w);
}

QString fieldText(db::Table* t, const QString& field)
{
    if (!t || !t->isOpen() || t->fieldIndex(field) < 0)
        return {};
    return t->asString(field);
}

// The user's first change puts a browsed record into edit.
void startEdit(db::Table* t)
{
    if (!t || t->state() != db::Table::State::Browse)
        return;
    try {
        t->edit();
    } catch (const db::Error& e) {
        dlg::showMessage(e.message());
    }
}

// Writes `text` into the field; a refusal (a float field given a non-number) is
// shown and the text stays pending.
bool writeField(db::Table* t, const QString& field, const QString& text)
{
    if (!t || !t->isOpen() || t->fieldIndex(field) < 0)
        return true;
    if (t->fieldDef(field).type == db::FieldType::AutoInc)
        return true; // the table assigns it
    try {
        if (t->state() == db::Table::State::Browse) {
            if (t->asString(field) == text)
                return true;
            t->edit();
        }
        t->setString(field, text);
    } catch (const db::Error& e) {
        dlg::showMessage(e.message());
        return false;
    }
    return true;
}

// Connects a control to its cursor's notifications; `reload` shows the field,
// `matches` tells whether a changed field is the control's own.
const char* const kStale = "mervanoStale";

void reloadControl(QWidget* w)
{
    w->setProperty(kStale, false);
    if (auto* e = qobject_cast<DBEdit*>(w))
        e->reload();
    else if (auto* c = qobject_cast<DBComboBox*>(w))
        c->reload();
    else if (auto* m = qobject_cast<DBMemo*>(w))
        m->reload();
    else if (auto* t = qobject_cast<DBText*>(w))
        t->reload();
}

// Controls of a hidden window are only marked while the cursor works for others
// (stock arithmetic, imports, recounts); they catch up when their window shows.
class StaleReloader : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            const auto controls = registry();
            for (const QPointer<QWidget>& p : controls)
                if (p && p->window() == o && p->property(kStale).toBool())
                    reloadControl(p);
        }
        return false;
    }
};

template <class W>
void reloadOrMark(W* w)
{
    QWidget* top = w->window();
    if (top->isVisible()) {
        w->setProperty(kStale, false);
        w->reload();
        return;
    }
    if (!w->property(kStale).toBool()) {
        static StaleReloader reloader;
        if (!top->property("mervanoStaleFilter").toBool()) {
            top->installEventFilter(&reloader);
            top->setProperty("mervanoStaleFilter", true);
        }
        w->setProperty(kStale, true);
    }
}

template <class W>
void connectTable(W* w, db::Table* table)
{
    QObject::connect(table, &db::Table::afterScroll, w, [w] { reloadOrMark(w); });
    QObject::connect(table, &db::Table::dataChanged, w, [w] { reloadOrMark(w); });
    QObject::connect(table, &db::Table::stateChanged, w, [w](db::Table::State s) {
        if (s == db::Table::State::Inactive)
            reloadOrMark(w);
    });
    QObject::connect(table, &db::Table::fieldChanged, w, [w](const QString& f) {
        if (f.compare(w->field(), Qt::CaseInsensitive) == 0)
            reloadOrMark(w);
    });
}

} // namespace

bool commitAll(db::Table& table)
{
    // Copy: a message shown on refusal may run events that bind or destroy controls.
    const auto controls = registry();
    bool ok = true;
    for (const QPointer<QWidget>& p : controls) {
        if (auto* e = qobject_cast<DBEdit*>(p.data()); e && e->table() == &table)
            ok = e->commit() && ok;
        else if (auto* c = qobject_cast<DBComboBox*>(p.data()); c && c->table() == &table)
            ok = c->commit() && ok;
        else if (auto* m = qobject_cast<DBMemo*>(p.data()); m && m->table() == &table)
            ok = m->commit() && ok;
    }
    return ok;
}

// --- DBEdit ---

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (loading_ || !table_)
            return;
        dirty_ = true;
        startEdit(table_);
    });
}

void DBEdit::bind(db::Table* table, const QString& field)
{
    if (table_)
        disconnect(table_, nullptr, this, nullptr);
    table_ = table;
    field_ = field;
    registerControl(this);
    if (table)
        connectTable(this, table);
    reload();
}

bool DBEdit::commit()
{
    if (!dirty_)
        return true;
    loading_ = true;
    const bool ok = writeField(table_, field_, text());
    loading_ = false;
    if (ok)
        dirty_ = false;
    return ok;
}

void DBEdit::reload()
{
    if (loading_)
        return;
    loading_ = true;
    setText(fieldText(table_, field_));
    setCursorPosition(0);
    loading_ = false;
    dirty_ = false;
}

void DBEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    commit();
}

// --- DBComboBox ---

DBComboBox::DBComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    auto userChange = [this] {
        if (loading_ || !table_)
            return;
        dirty_ = true;
        startEdit(table_);
    };
    connect(lineEdit(), &QLineEdit::textEdited, this, userChange);
    connect(this, &QComboBox::activated, this, userChange);
}

void DBComboBox::bind(db::Table* table, const QString& field)
{
    if (table_)
        disconnect(table_, nullptr, this, nullptr);
    table_ = table;
    field_ = field;
    registerControl(this);
    if (table)
        connectTable(this, table);
    reload();
}

bool DBComboBox::commit()
{
    if (!dirty_)
        return true;
    loading_ = true;
    const bool ok = writeField(table_, field_, currentText());
    loading_ = false;
    if (ok)
        dirty_ = false;
    return ok;
}

void DBComboBox::reload()
{
    if (loading_)
        return;
    loading_ = true;
    setEditText(fieldText(table_, field_));
    loading_ = false;
    dirty_ = false;
}

void DBComboBox::setSuggestions(const QStringList& items)
{
    const bool wasLoading = loading_;
    loading_ = true;
    const QString text = currentText();
    clear();
    addItems(items);
    setEditText(text);
    loading_ = wasLoading;
}

void DBComboBox::focusOutEvent(QFocusEvent* e)
{
    QComboBox::focusOutEvent(e);
    // The drop-down list takes the focus while it is open; the text is still typed.
    if (view() && view()->isVisible())
        return;
    commit();
}

// --- DBMemo ---

DBMemo::DBMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    // Tab leaves the notes, as in every other box; a tab character is never wanted there.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (loading_ || !table_ || isReadOnly())
            return;
        dirty_ = true;
        startEdit(table_);
    });
}

void DBMemo::bind(db::Table* table, const QString& field)
{
    if (table_)
        disconnect(table_, nullptr, this, nullptr);
    if (query_)
        disconnect(query_, nullptr, this, nullptr);
    query_ = nullptr;
    table_ = table;
    field_ = field;
    registerControl(this);
    if (table)
        connectTable(this, table);
    reload();
}

void DBMemo::bind(db::Query* query, const QString& field)
{
    if (table_)
        disconnect(table_, nullptr, this, nullptr);
    if (query_)
        disconnect(query_, nullptr, this, nullptr);
    table_ = nullptr;
    query_ = query;
    field_ = field;
    setReadOnly(true);
    if (query) {
        connect(query, &db::Query::currentChanged, this, [this] { reload(); });
        connect(query, &db::Query::opened, this, [this] { reload(); });
        connect(query, &db::Query::closed, this, [this] { reload(); });
    }
    reload();
}

bool DBMemo::commit()
{
    if (!dirty_)
        return true;
    loading_ = true;
    const bool ok = writeField(table_, field_, toPlainText());
    loading_ = false;
    if (ok)
        dirty_ = false;
    return ok;
}

void DBMemo::reload()
{
    if (loading_)
        return;
    loading_ = true;
    QString text;
    if (query_) {
        const int col = query_->isActive() ? query_->fieldIndex(field_) : -1;
        if (col >= 0 && query_->recNo() >= 0)
            text = query_->asString(col);
    } else {
        text = fieldText(table_, field_);
    }
    setPlainText(text);
    loading_ = false;
    dirty_ = false;
}

void DBMemo::focusOutEvent(QFocusEvent* e)
{
    QPlainTextEdit::focusOutEvent(e);
    commit();
}

// --- DBText ---

DBText::DBText(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void DBText::bind(db::Table* table, const QString& field)
{
    if (table_)
        disconnect(table_, nullptr, this, nullptr);
    table_ = table;
    field_ = field;
    // Registered like the others, so that a hidden window's text catches up on show.
    registerControl(this);
    if (table)
        connectTable(this, table);
    reload();
}

void DBText::reload()
{
    setText(fieldText(table_, field_));
}

// --- DatePicker ---

DatePicker::DatePicker(QWidget* parent) : QDateEdit(parent) {}

DatePicker::DatePicker(QDate date, QWidget* parent) : QDateEdit(date, parent) {}

bool DatePicker::event(QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool plain = !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (plain && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)) {
            const bool forward = k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier);
            // QDateEdit's own step walks the sections; the widget's walks the window.
            QWidget::focusNextPrevChild(forward);
            return true;
        }
    }
    return QDateEdit::event(e);
}

} // namespace ui
