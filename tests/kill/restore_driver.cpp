// Restores an archive over a data directory through the real backup window, as
// "восстановить..." does, every question answered as the storekeeper would (over
// the working directory, yes), and prints every message the window shows and
// whether it restarted or ended the program. The archiver is the one beside this
// executable: the kill test puts one under strace there.
// Usage: restore_driver DATA_DIR ARCHIVE
#include "backup/packerp.h"
#include "platform/db/database.h"
#include "platform/process/dirlock.h"
#include "platform/process/start.h"
#include "platform/ui/dialogs.h"
#include "store/tables.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>

#include <cstdio>

namespace {

void say(const char* what, const QString& text = {})
{
    QString line = QString::fromLatin1(what);
    if (!text.isEmpty())
        line +=
            QStringLiteral(": ") + QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: restore_driver DATA_DIR ARCHIVE\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString archive = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QDir::setCurrent(dir);
    if (const QString busy = proc::lockDataDirectory(dir); !busy.isEmpty()) {
        std::fprintf(stderr, "restore_driver: %s\n", qPrintable(busy));
        return 1;
    }
    store::declareTables();
    db::Database::instance().setDirectory(dir);
    ui::dlg::setSeam([&](const ui::dlg::Request& r) {
        ui::dlg::Answer a;
        if (r.kind == ui::dlg::Kind::OpenFile)
            a.text = archive;
        else if (r.kind == ui::dlg::Kind::Question)
            a.button = r.text.contains(QStringLiteral("в новую (другую) директорию?"))
                           ? ui::dlg::No
                           : ui::dlg::Yes;
        else if (r.kind == ui::dlg::Kind::Message)
            say("message", r.text);
        return a;
    });
    proc::setStartSeam([](const QString&, const QStringList&, const QString&) {
        say("restart");
        return true;
    });
    backup::setEndProgram([] { say("end"); });
    TForm_packer window;
    window.Edit1->setText(QStringLiteral("kvob"));
    window.Button3Click();
    say("done");
    return 0;
}
