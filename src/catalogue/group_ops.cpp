#include "catalogue/group_ops.h"

#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/history.h"
#include "platform/db/query.h"
#include "platform/db/types.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "platform/ui/listfile.h"
#include "store/stock.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QWidget>

#include <optional>
#include <vector>

namespace {

// The ids as listed now. Taken before writing, since a list filtered or sorted by
// the field being written would shift under a walk that writes as it goes.
std::vector<qint64> listedIds(db::Query& list)
{
    std::vector<qint64> ids;
    if (!list.isActive())
        return ids;
    const int col = list.fieldIndex(QStringLiteral("id"));
    if (col < 0)
        return ids;
    const int n = list.recordCount();
    ids.reserve(size_t(n));
    for (int r = 0; r < n; ++r)
        ids.push_back(list.valueAt(r, col).toLongLong());
    return ids;
}

// Writes one field of every listed item through the item cursor. An engine error
// ends the operation at that item; the items written before it keep their value.
bool writeListed(db::Query& list, const QString& field, const QVariant& value)
{
    const std::vector<qint64> ids = listedIds(list);
    db::Table& t = store::nomenTable();
    const db::HistoryCommand named(QStringLiteral("групповая операция: ") + field);
    QString error;
    {
        ui::Hourglass busy;
        try {
            t.open();
            store::QuietItemWrites quiet;
            db::Transaction tx; // one file sync for the whole list
            try {
                const QSignalBlocker hold = quiet.hold();
                for (qint64 id : ids) {
                    if (!t.locate(id))
                        continue; // gone meanwhile: skipped without a message
                    t.edit();
                    t.setValue(field, value);
                    t.post();
                }
            } catch (const db::Error&) {
                if (t.isModified())
                    t.cancel();
                // The items written before keep their value, unless the engine has
                // rolled them back with the failed write (a full disk does).
                if (db::Database::instance().transactionAlive())
                    tx.commit();
                throw;
            }
            tx.commit();
        } catch (const db::Error& e) {
            error = e.message();
        }
    }
    if (error.isEmpty())
        return true;
    ui::dlg::showError(error);
    return false;
}

QString currentId(db::Query& list)
{
    if (!list.isActive() || list.recNo() < 0 || list.fieldIndex(QStringLiteral("id")) < 0)
        return {};
    return list.asString(QStringLiteral("id"));
}

} // namespace

namespace catalogue {

int RecountProgressMs = 50;

QString BadNumberMessage(const QString& answer)
{
    return QStringLiteral("Вы ввели не правильное число!\n") + answer
           + QStringLiteral(" не является чиялом   ");
}

void GroupSetCategory(db::Query& list, const std::function<void()>& refresh)
{
    if (ui::dlg::ask(
            QStringLiteral(
                " Данная операция проставит  новую категорию\n по ВСЕМУ СПИСКУ ОТОБРАННОЙ "
                "номенклатуре! \n ДАННАЯ ОПЕРАЦИЯ НЕОБРАТИМА!! \n Вы имменно этого хотите?"),
            ui::dlg::Icon::Warning, ui::dlg::Ok | ui::dlg::Cancel)
        != ui::dlg::Ok)
        return;
    const QString text = ui::dlg::inputBox(QStringLiteral("Новое название категории"),
                                           QStringLiteral("Веедите пожалуйста!"), QString());
    if (text.isEmpty())
        return;
    if (!writeListed(list, QStringLiteral("pg"), text))
        return;
    if (refresh)
        refresh();
}

void GroupSetMinStock(db::Query& list, const std::function<void()>& refresh)
{
    if (ui::dlg::ask(
            QStringLiteral(
                " Данная операция проставит  новый Мин.Ост.\n по всей выбранной номенклатуре! \n "
                "Вы имменно этого хотите?"),
            ui::dlg::Icon::Warning, ui::dlg::Ok | ui::dlg::Cancel)
        != ui::dlg::Ok)
        return;
    const QString keep = QStringLiteral("стр");
    double value = 0;
    for (;;) {
        const QString answer = ui::dlg::inputBox(QStringLiteral("минимальный остаток!"),
                                                 QStringLiteral("Веедите пожалуйста!"), keep);
        if (answer == keep)
            return;
        if (db::parseFloat(answer, &value))
            break;
        ui::dlg::showMessage(BadNumberMessage(answer));
    }
    if (!writeListed(list, QStringLiteral("min_ost"), value))
        return;
    if (refresh)
        refresh();
}

void GroupRecountStock(db::Query& list, QWidget* window, const std::function<void()>& refresh)
{
    // Events run after every item, and the menu stays usable: a second recount
    // started meanwhile would walk the same list again inside the first.
    static bool running = false;
    if (running)
        return;
    running = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running};

    const QString caption = window ? window->windowTitle() : QString();
    std::optional<ui::Hourglass> busy(std::in_place);
    // Processing the events and setting the caption cost more than recounting an
    // item (on a desktop each caption is a request to the window manager), and
    // nobody reads 100,000 captions a second: the user sees the same progress
    // at twenty a second.
    struct Progress {
        QWidget* window;
        qint64 pending = -1; // the last item done whose caption is not shown yet
        bool force = true;   // the first item, and the one after a message
        QElapsedTimer since;
        void done(qint64 id)
        {
            pending = id;
            if (force || RecountProgressMs <= 0 || since.elapsed() >= RecountProgressMs)
                show();
        }
        void show()
        {
            if (pending < 0)
                return;
            QCoreApplication::processEvents();
            if (window)
                window->setWindowTitle(QStringLiteral("обрабатываю id=") + QString::number(pending));
            pending = -1;
            force = false;
            since.start();
        }
    } progress{window, -1, true, QElapsedTimer()};
    store::RecountHooks hooks;
    hooks.missing = [&busy, &progress](qint64 id) {
        busy.reset();
        progress.show(); // the items before it, as they were done
        ui::dlg::showMessage(QStringLiteral("Error Locate id=") + QString::number(id));
        progress.force = true;
        busy.emplace();
    };
    hooks.progress = [&progress](qint64 id) { progress.done(id); };
    const store::RecountResult r = store::RecountStock(list, hooks);
    // The last item done, also when the recount stopped at a failure: the caption
    // then keeps its last progress text.
    progress.show();
    busy.reset();
    switch (r.outcome) {
    case store::RecountResult::Outcome::QueryFailed:
    {
        ui::dlg::showMessage(r.failedSql.join(QLatin1Char('\n')));
        QString error;
        if (!ui::writeListFile(QStringLiteral("SQL.err"), r.failedSql, &error))
            ui::dlg::showError(QStringLiteral("Не удалось записать файл \"SQL.err\": ") + error);
        return;
    }
    case store::RecountResult::Outcome::StoreFailed:
        ui::dlg::showError(r.error);
        return;
    case store::RecountResult::Outcome::Done:
        break;
    }
    if (refresh)
        refresh();
    if (window)
        window->setWindowTitle(caption);
}

void GroupMarkStart(db::Query& list, QLineEdit* edit1)
{
    if (edit1)
        edit1->setText(QStringLiteral(">=") + currentId(list));
}

void GroupMarkEnd(db::Query& list, QLineEdit* edit11)
{
    if (edit11)
        edit11->setText(QStringLiteral("<=") + currentId(list));
}

void GroupNextRange(db::Query& list, QLineEdit* edit1, QLineEdit* edit11)
{
    if (edit11)
        edit11->clear();
    if (list.isActive())
        list.last();
    if (edit1)
        edit1->setText(QStringLiteral(">=") + currentId(list));
}

} // namespace catalogue
