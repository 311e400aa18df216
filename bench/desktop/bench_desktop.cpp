// What a storekeeper waits for, measured the same way on Linux and on Windows (there
// under wine64), so that run-desktop-bench can set the two side by side:
//
//   bench_desktop LARGE_DIR EXPORT_DIR
//
// On LARGE_DIR (a million documents): start-up until the main window shows, the
// first screen of the issue list as the main window opens it, a receipt posted
// (the document and its stock movement in one transaction; the median of 20) and a
// backup through the backup window (pack and archive). On EXPORT_DIR: the whole
// receipt list exported by its menu command. Each result is a line "name<TAB>ms".
#include "app/f1.h"
#include "app/startup.h"
#include "backup/packerp.h"
#include "issues/rashodniki5.h"
#include "lists/listwindow.h"
#include "platform/db/database.h"
#include "platform/db/table.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "receipts/prihodniki.h"
#include "store/documents.h"
#include "store/tables.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void die(const QString& text)
{
    std::fprintf(stderr, "bench_desktop: %s\n", text.toUtf8().constData());
    std::exit(1);
}

void result(const char* name, double ms)
{
    std::printf("%s\t%.1f\n", name, ms);
    std::fflush(stdout);
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

void paint(QWidget* w)
{
    w->repaint();
    QCoreApplication::processEvents();
}

void useDirectory(const QString& dir)
{
    db::Database::instance().closeAll();
    db::Database::instance().setDirectory(dir);
    QDir::setCurrent(dir);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2)
        die(QStringLiteral("usage: bench_desktop LARGE_DIR EXPORT_DIR"));
    const QString large = QDir(args[0]).absolutePath();
    const QString small = QDir(args[1]).absolutePath();
    store::declareTables();
    ui::applyLocaleRule();
    QTemporaryDir out;
    if (!out.isValid())
        die(QStringLiteral("no temporary folder"));
    QStringList said;
    QString archive = out.filePath(QStringLiteral("backup.7z"));
    ui::dlg::setSeam([&](const ui::dlg::Request& r) {
        if (r.kind == ui::dlg::Kind::SaveFile)
            return ui::dlg::Answer{ui::dlg::Ok, archive};
        said << r.text;
        return ui::dlg::Answer{ui::dlg::Ok, {}};
    });
    // As if the spreadsheet program showed the export: nothing to wait for.
    QStringList exported;
    sheet::setDesktopOpener([&](const QString& f) {
        exported << f;
        return true;
    });

    useDirectory(large);
    QElapsedTimer t;
    t.start();
    if (const QString bad = CheckTables(large); !bad.isEmpty())
        die(bad);
    CreateForms();
    Form1->show();
    paint(Form1);
    result("start-up", msSince(t));

    TForm_rashodniki* issues = Form_rashodniki;
    issues->resize(1000, 700);
    t.restart();
    issues->N_updateClick();
    issues->show();
    paint(issues);
    result("issue list, first screen (1M documents)", msSince(t));
    issues->hide();

    {
        db::Table& receipts = store::prihodTable();
        receipts.open();
        std::vector<double> times;
        for (int i = 0; i < 20; ++i) {
            t.restart();
            receipts.append();
            receipts.setInteger(QStringLiteral("Nomen_id"), 1 + i);
            receipts.setFloat(QStringLiteral("Kolvo"), 2.5);
            receipts.setDate(QStringLiteral("DayPR"), QDate::currentDate());
            receipts.setString(QStringLiteral("Ot"), QStringLiteral("стенд"));
            if (!store::PostDocument(receipts, store::DocKind::Receipt, store::DocAction::Add))
                die(QStringLiteral("the receipt was not posted"));
            times.push_back(msSince(t));
        }
        std::nth_element(times.begin(), times.begin() + 10, times.end());
        result("receipt posted (median of 20)", times[10]);
    }

    // The backup window as the main window opens it: every table let go first.
    db::Database::instance().closeAll();
    Form_packer->Edit1->setText(QStringLiteral("kvob"));
    said.clear();
    t.restart();
    Form_packer->Button1Click();
    const double backup = msSince(t);
    if (said != QStringList{QStringLiteral("архив записан:\n") + archive})
        die(QStringLiteral("the backup window said: ") + said.join(QStringLiteral(" | ")));
    result("backup (pack + archive)", backup);
    DestroyForms();

    useDirectory(small);
    {
        TForm_prihod w;
        w.show();
        w.CheckBox1->setChecked(false); // the whole list
        w.N_updateClick();
        w.Timer1->stop();
        QCoreApplication::processEvents();
        said.clear();
        t.restart();
        w.Excel1->trigger();
        const double ms = msSince(t);
        if (exported.size() != 1 || !said.isEmpty())
            die(QStringLiteral("the export failed: ") + said.join(QStringLiteral(" | ")));
        result("export, 100,000 receipts", ms);
        QFile::remove(exported.first());
    }
    db::Database::instance().closeAll();
    return 0;
}
