#include "platform/ui/accessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>

namespace ui {

namespace {

// "&Файл" is read "Файл", "&&" as "&".
QString withoutMnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (++i == text.size())
                break;
        }
        out += text[i];
    }
    return out;
}

class LabelAccessible : public QAccessibleWidget {
public:
    explicit LabelAccessible(QLabel* l) : QAccessibleWidget(l, QAccessible::StaticText) {}

    QAccessible::Role role() const override
    {
        return label()->pixmap().isNull() ? QAccessible::StaticText : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        if (!label()->accessibleName().isEmpty())
            return label()->accessibleName();
        QString s = label()->text();
        if (label()->textFormat() == Qt::RichText
            || (label()->textFormat() == Qt::AutoText && Qt::mightBeRichText(s))) {
            QTextDocument doc;
            doc.setHtml(s);
            s = doc.toPlainText();
        }
        return label()->buddy() ? withoutMnemonic(s) : s;
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto rels = QAccessibleWidget::relations(match);
        if (match & QAccessible::Labelled)
            if (QAccessibleInterface* buddy =
                    QAccessible::queryAccessibleInterface(label()->buddy()))
                rels.append({buddy, QAccessible::Labelled});
        return rels;
    }

private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
};

// Children as Qt gives them: the drop-down list, then the edit box of an editable one.
class ComboAccessible : public QAccessibleWidget {
public:
    explicit ComboAccessible(QComboBox* c) : QAccessibleWidget(c, QAccessible::ComboBox) {}

    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* c) const override
    {
        if (c && c->object() == box()->view())
            return 0;
        if (c && box()->isEditable() && c->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        QLineEdit* edit = box()->lineEdit();
        if (edit && edit->isVisible()
            && QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y))
            return child(1);
        return nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        // An editable box is its edit's focus proxy: the edit holds the caret.
        return box()->isEditable() ? child(1) : nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        s.editable = box()->isEditable();
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return QAccessibleWidget::doAction(action);
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("QLabel")) {
        // Tool tips keep Qt's own interface and role.
        if (object->objectName() == QLatin1String("qt_qtooltip_label"))
            return nullptr;
        return new LabelAccessible(static_cast<QLabel*>(object));
    }
    if (className == QLatin1String("QComboBox"))
        return new ComboAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}

void currentFollowsSelection(QAbstractItemView* view)
{
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                     [view](const QItemSelection& selected) {
                         const QModelIndex cur = view->currentIndex();
                         if (selected.isEmpty() || (cur.isValid() && selected.contains(cur)))
                             return;
                         const int row = selected.last().bottom();
                         const QModelIndex to = selected.last().model()->index(
                             row, cur.isValid() ? cur.column() : selected.last().left(),
                             view->rootIndex());
                         view->selectionModel()->setCurrentIndex(to, QItemSelectionModel::NoUpdate);
                     });
}

} // namespace ui
