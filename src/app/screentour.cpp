#include "app/screentour.h"

#include "app/f1.h"
#include "app/firststart.h"
#include "backup/select_dir.h"
#include "catalogue/nomen.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/history.h"
#include "platform/db/table.h"
#include "reports/history_window.h"
#include "store/tables.h"
#include "platform/ui/dialogs.h"
#include "issues/rashodniki5.h"
#include "platform/db/query.h"
#include "platform/ui/form.h"
#include "reports/print_out.h"
#include "reports/slips.h"
#include "platform/db/database.h"
#include "stocktaking/count_list.h"
#include "stocktaking/count_window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImageWriter>
#include <QPixmap>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>

namespace screentour {

namespace {

struct Tour {
    QDir dir;
    int saved = 0;
    int failed = 0;
};

Tour& tour()
{
    static Tour t;
    return t;
}

void note(const QString& text)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Lets the window lay itself out, fill its grid and paint.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void shoot(QWidget* w, const QString& name)
{
    settle();
    const QString file = tour().dir.filePath(name + QStringLiteral(".png"));
    QImageWriter writer(file, "png");
    writer.setQuality(0); // smallest file; the picture itself is lossless
    if (writer.write(w->grab().toImage())) {
        ++tour().saved;
        note(QStringLiteral("saved %1").arg(file));
    } else {
        ++tour().failed;
        note(QStringLiteral("could not save %1").arg(file));
    }
}

// Fires a window's menu command as its shortcut would; a missing one is reported.
void command(QWidget* w, const char* name)
{
    auto* a = w->findChild<QAction*>(QLatin1String(name));
    if (!a) {
        ++tour().failed;
        note(QStringLiteral("%1 has no command %2").arg(w->objectName(), QLatin1String(name)));
        return;
    }
    a->trigger();
}

void press(QWidget* w, const char* name)
{
    auto* b = w->findChild<QPushButton*>(QLatin1String(name));
    if (!b) {
        ++tour().failed;
        note(QStringLiteral("%1 has no button %2").arg(w->objectName(), QLatin1String(name)));
        return;
    }
    b->click();
}

// The print preview of the slip of the current row's office and day.
void slipPreview(QWidget* w)
{
    // An empty data directory has no slip to show.
    if (!Form_rashodniki || Form_rashodniki->Query1->isEmpty())
        return;
    if (!reports::firmNameIsSet())
        reports::setFirmName(QStringLiteral("ООО «Пример»"));
    bool shown = false;
    reports::setPrintSeam([&](QDialog* d, QPrinter*) {
        d->resize(900, 760);
        d->show();
        shoot(d, QStringLiteral("slip_preview"));
        d->hide();
        shown = true;
        return int(QDialog::Rejected);
    });
    command(w, "N_slip_issue_preview");
    reports::setPrintSeam(nullptr);
    if (!shown) {
        ++tour().failed;
        note(QStringLiteral("no slip preview from the current row"));
    }
}

// The count window partly entered: found as counted, one short and one over.
void countPicture(ui::Form* w)
{
    QTableWidget* grid = static_cast<TForm_invent*>(w)->Grid1;
    for (int r = 0; r < grid->rowCount() && r < 3; ++r)
        if (QTableWidgetItem* uchet = grid->item(r, TForm_invent::ColUchet))
            grid->item(r, TForm_invent::ColFakt)
                ->setText(QLocale().toString(std::max(0.0, QLocale().toDouble(uchet->text()) + (r - 1))));
    shoot(w, QStringLiteral("Form_invent"));
}

// A count started and partly entered for the pictures, in a transaction that is
// rolled back: the tour leaves the data as it found them. Over the item list,
// shown modally, the count window comes up modally (and is pictured inside).
void stocktakingPictures(QWidget* itemList)
{
    db::Transaction keep;
    const int before = tour().saved;
    command(itemList, "N_invent_start"); // the start window presses its button inside
    if (Form_invent && Form_invent->isVisible()) {
        countPicture(Form_invent);
        Form_invent->closeWindow();
    } else if (tour().saved == before) {
        // An empty data directory has nothing to count.
        note(QStringLiteral("no count window after the start window"));
    }
    Form_invents->showModeless();
    shoot(Form_invents, QStringLiteral("Form_invents"));
    Form_invents->closeWindow();
    keep.rollback();
}

// The current item's history and the firm's journal, showing a change that is
// rolled back after the pictures: the tour leaves the data as it found them.
void historyOf(ui::Form* w)
{
    const auto* list = qobject_cast<TForm_nomen*>(w);
    if (!list || !list->Query1->isActive() || list->Query1->recNo() < 0)
        return;
    try {
        const db::HistoryCommand named(QStringLiteral("список номенклатуры: редактировать"));
        db::Transaction tx;
        db::Table& t = store::nomenTable();
        t.open();
        if (t.locate(list->Query1->asInteger(QStringLiteral("id")))) {
            t.edit();
            t.setValue(QStringLiteral("Min_ost"), t.asFloat(QStringLiteral("Min_ost")) + 5);
            t.setString(QStringLiteral("Notes"), QStringLiteral("новая поставка по заявке"));
            t.post();
        }
        command(w, "N_history");
        Form_history->setObjectName(QStringLiteral("Form_history-journal"));
        command(w, "N_journal");
        Form_history->setObjectName(QStringLiteral("Form_history"));
        tx.rollback();
        t.close();
    } catch (const db::Error& e) {
        ++tour().failed;
        note(e.message());
    }
}

// What the tour does inside each window shown modally, after its picture: open the
// windows that only it opens. The windows are known by their designer names.
const std::map<QString, std::function<void(ui::Form*)>>& insideActions()
{
    static const std::map<QString, std::function<void(ui::Form*)>> actions = {
        {QStringLiteral("Form_nomen"),
         [](ui::Form* w) {
             command(w, "N_pokazat"); // the time-to-order view
             shoot(w, QStringLiteral("Form_nomen-pora"));
             command(w, "N_pokazat");
             settle();
             command(w, "N_card");
             command(w, "N_edit");
             stocktakingPictures(w);
             historyOf(w);
         }},
        {QStringLiteral("Form_invent_start"), [](ui::Form* w) { press(w, "Button_ok"); }},
        {QStringLiteral("Form_invent"), countPicture},
        {QStringLiteral("Form_card"),
         [](ui::Form* w) {
             if (auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("PageControl1"))) {
                 tabs->setCurrentIndex(2);
                 // One office's line switched on beside the store's.
                 if (auto* offices = w->findChild<QListWidget*>(QStringLiteral("List_offices"));
                     offices && offices->count() > 0)
                     offices->item(0)->setCheckState(Qt::Checked);
                 shoot(w, QStringLiteral("Form_card-chart"));
             }
         }},
        {QStringLiteral("Form_nonenEdit"), [](ui::Form* w) { press(w, "Button1"); }},
        {QStringLiteral("Form_prihod"), [](ui::Form* w) { command(w, "N_edit"); }},
        {QStringLiteral("Form_rashodniki"),
         [](ui::Form* w) {
             command(w, "N_oborot"); // the turnover statement, from the reports menu
             command(w, "N_edit");
             slipPreview(w);
         }},
        {QStringLiteral("Form_oborot"),
         [](ui::Form* w) {
             command(w, "N_offices");
             shoot(w, QStringLiteral("Form_oborot-office"));
             command(w, "N_items");
         }},
        {QStringLiteral("Form_packer"),
         [](ui::Form*) {
             if (Form_select_dir)
                 Form_select_dir->showModal();
         }},
    };
    return actions;
}

void inside(ui::Form* w)
{
    const QString name = w->objectName().isEmpty()
                             ? QString::fromLatin1(w->metaObject()->className())
                             : w->objectName();
    shoot(w, name);
    const auto& actions = insideActions();
    if (const auto it = actions.find(name); it != actions.end())
        it->second(w);
}

void run()
{
    // Nobody is there to answer: every question is closed, every message noted.
    ui::dlg::setSeam([](const ui::dlg::Request& r) {
        note(QStringLiteral("dialog (answered as closed): %1").arg(r.text.simplified()));
        ui::dlg::Answer a;
        a.button = (r.buttons & ui::dlg::Cancel) || r.kind != ui::dlg::Kind::Question
                       ? ui::dlg::Cancel
                       : ui::dlg::No;
        return a;
    });
    ui::setModalSeam(inside);

    shoot(Form1, QStringLiteral("Form1"));
    Form1->Button1->click(); // item list, its time-to-order view, item editor, list editor
    Form1->Button2->click(); // receipts and the receipt editor
    Form1->Button3->click(); // issues and reports and their editor
    Form1->Button5->click(); // office balances, beside the main window
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != Form1 && w->isVisible() && qobject_cast<ui::Form*>(w)) {
            shoot(w, w->objectName());
            static_cast<ui::Form*>(w)->closeWindow();
        }
    }
    Form1->Button_arhiv->click(); // backup window and its directory picker
    Form1->Button4->click();      // about

    {
        TForm_first_start first(firststart::defaultDirectory());
        first.show();
        shoot(&first, QStringLiteral("Form_first_start"));
        first.hide();
    }
    {
        // Started where a firm's Paradox tables lie (nothing is made for the picture).
        TForm_first_start offer(firststart::defaultDirectory());
        offer.offerParadox(QDir(QDir::homePath()).filePath(QStringLiteral("sklad")), true);
        offer.show();
        shoot(&offer, QStringLiteral("Form_first_start-paradox"));
        offer.hide();
    }

    ui::setModalSeam(nullptr);
    ui::dlg::setSeam(nullptr);
    note(QStringLiteral("%1 pictures, %2 problems").arg(tour().saved).arg(tour().failed));
    QCoreApplication::exit(tour().failed == 0 ? 0 : 1);
}

} // namespace

QString requestedDirectory()
{
    return qEnvironmentVariable("MERVANO_SCREENSHOTS");
}

void start(const QString& dir)
{
    tour().dir = QDir(dir);
    QDir().mkpath(dir);
    QTimer::singleShot(0, [] { run(); });
}

} // namespace screentour
