#include "platform/ui/dbcontrols.h"

#include "platform/db/error.h"
#include "platform/db/operations.h"
#include "platform/ui/dialogs.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <vector>

namespace ui {

namespace {

// Every bound control's link, so that commitAll() reaches those of one cursor.
std::vector<QPointer<FieldLink>>& registry()
{
    static std::vector<QPointer<FieldLink>> links;
    return links;
}

void registerLink(FieldLink* l)
{
    auto& r = registry();
    std::erase_if(r, [](const QPointer<FieldLink>& p) { return p.isNull(); });
    for (const auto& p : r)
        if (p == l)
            return;
    r.emplace_back(l);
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

// Controls of a hidden window are only marked while the cursor works for others
// (stock arithmetic, imports, recounts); they catch up when their window shows.
class StaleReloader : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            const auto links = registry();
            for (const QPointer<FieldLink>& l : links)
                if (l && l->control()->window() == o && l->stale) {
                    l->stale = false;
                    l->reload();
                }
        }
        return false;
    }
};

void reloadOrMark(FieldLink* l)
{
    QWidget* top = l->control()->window();
    if (top->isVisible()) {
        l->stale = false;
        l->reload();
        return;
    }
    if (!l->stale) {
        static StaleReloader reloader;
        if (!top->property("mervanoStaleFilter").toBool()) {
            top->installEventFilter(&reloader);
            top->setProperty("mervanoStaleFilter", true);
        }
        l->stale = true;
    }
}

} // namespace

bool reportConflict(db::Table& table, const db::Error& error, bool* reloaded)
{
    if (reloaded)
        *reloaded = false;
    const auto* conflict = dynamic_cast<const db::Conflict*>(&error);
    if (!conflict)
        return false;
    if (conflict->deleted()) {
        dlg::showMessage(error.message());
        return true;
    }
    if (dlg::ask(error.message() + QStringLiteral("\n\nПеречитать запись? Набранное здесь будет потеряно."),
                 dlg::Icon::Warning, dlg::Ok | dlg::Cancel)
        != dlg::Ok)
        return true;
    try {
        const qint64 id = table.asInteger(QStringLiteral("Id"));
        table.cancel();
        if (table.locate(id) && reloaded)
            *reloaded = true;
    } catch (const db::Error& e) {
        dlg::showMessage(e.message());
    }
    return true;
}

QString sqlFailure(const QString& sqlText, const db::Error& error)
{
    const QString detail = db::ops().failureDetail(error);
    if (detail.isEmpty())
        return sqlText;
    return sqlText + QStringLiteral("\n\n") + detail;
}

void tellNotices()
{
    const QString notice = db::Database::instance().takeNotice();
    if (!notice.isEmpty())
        dlg::showMessage(notice);
}

bool commitAll(db::Table& table)
{
    // Copy: a message shown on refusal may run events that bind or destroy controls.
    const auto links = registry();
    bool ok = true;
    for (const QPointer<FieldLink>& l : links)
        if (l && l->table() == &table)
            ok = l->commit() && ok;
    return ok;
}

// --- FieldLink ---

FieldLink::FieldLink(QWidget* control, Text text, Show show)
    : control_(control), text_(std::move(text)), show_(std::move(show))
{}

void FieldLink::bind(db::Table* table, const QString& field)
{
    if (table_)
        disconnect(table_, nullptr, this, nullptr);
    table_ = table;
    field_ = field;
    registerLink(this);
    if (table) {
        connect(table, &db::Table::afterScroll, this, [this] { reloadOrMark(this); });
        connect(table, &db::Table::dataChanged, this, [this] { reloadOrMark(this); });
        connect(table, &db::Table::stateChanged, this, [this](db::Table::State s) {
            if (s == db::Table::State::Inactive)
                reloadOrMark(this);
        });
        connect(table, &db::Table::fieldChanged, this, [this](const QString& f) {
            if (f.compare(field_, Qt::CaseInsensitive) == 0)
                reloadOrMark(this);
        });
    }
    reload();
}

void FieldLink::unbind(const QString& field)
{
    if (table_)
        disconnect(table_, nullptr, this, nullptr);
    table_ = nullptr;
    field_ = field;
}

void FieldLink::userChanged()
{
    if (loading_ || !table_)
        return;
    dirty_ = true;
    startEdit(table_);
}

bool FieldLink::commit()
{
    if (!dirty_)
        return true;
    loading_ = true;
    const bool ok = writeField(table_, field_, text_());
    loading_ = false;
    if (ok)
        dirty_ = false;
    return ok;
}

void FieldLink::reload()
{
    load(fieldText(table_, field_));
}

void FieldLink::load(const QString& text)
{
    if (loading_)
        return;
    loading_ = true;
    show_(text);
    loading_ = false;
    dirty_ = false;
}

bool FieldLink::setLoading(bool on)
{
    const bool was = loading_;
    loading_ = on;
    return was;
}

// --- DBEdit ---

DBEdit::DBEdit(QWidget* parent)
    : QLineEdit(parent), link_(std::make_unique<FieldLink>(
                             this, [this] { return text(); },
                             [this](const QString& t) {
                                 setText(t);
                                 setCursorPosition(0);
                             }))
{
    connect(this, &QLineEdit::textEdited, link_.get(), [this] { link_->userChanged(); });
}

void DBEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    commit();
}

// --- DBComboBox ---

DBComboBox::DBComboBox(QWidget* parent)
    : QComboBox(parent),
      link_(std::make_unique<FieldLink>(
          this, [this] { return currentText(); }, [this](const QString& t) { setEditText(t); }))
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    auto userChange = [this] { link_->userChanged(); };
    connect(lineEdit(), &QLineEdit::textEdited, link_.get(), userChange);
    connect(this, &QComboBox::activated, link_.get(), userChange);
}

void DBComboBox::setSuggestions(const QStringList& items)
{
    const bool wasLoading = link_->setLoading(true);
    const QString text = currentText();
    clear();
    addItems(items);
    setEditText(text);
    link_->setLoading(wasLoading);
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

DBMemo::DBMemo(QWidget* parent)
    : QPlainTextEdit(parent),
      link_(std::make_unique<FieldLink>(
          this, [this] { return toPlainText(); }, [this](const QString& t) { setPlainText(t); }))
{
    // Tab leaves the notes, as in every other box; a tab character is never wanted there.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, link_.get(), [this] {
        if (!isReadOnly())
            link_->userChanged();
    });
}

void DBMemo::bind(db::Table* table, const QString& field)
{
    if (query_)
        disconnect(query_, nullptr, this, nullptr);
    query_ = nullptr;
    link_->bind(table, field);
}

void DBMemo::bind(db::Query* query, const QString& field)
{
    if (query_)
        disconnect(query_, nullptr, this, nullptr);
    link_->unbind(field);
    query_ = query;
    setReadOnly(true);
    if (query) {
        connect(query, &db::Query::currentChanged, this, [this] { reload(); });
        connect(query, &db::Query::opened, this, [this] { reload(); });
        connect(query, &db::Query::closed, this, [this] { reload(); });
    }
    reload();
}

void DBMemo::reload()
{
    if (!query_) {
        link_->reload();
        return;
    }
    // Read-only: the field of the query's current row.
    const int col = query_->isActive() ? query_->fieldIndex(field()) : -1;
    link_->load(col >= 0 && query_->recNo() >= 0 ? query_->asString(col) : QString());
}

void DBMemo::focusOutEvent(QFocusEvent* e)
{
    QPlainTextEdit::focusOutEvent(e);
    commit();
}

// --- DBText ---

DBText::DBText(QWidget* parent)
    : QLabel(parent),
      link_(std::make_unique<FieldLink>(
          this, [this] { return text(); }, [this](const QString& t) { setText(t); }))
{
    setTextFormat(Qt::PlainText);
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
