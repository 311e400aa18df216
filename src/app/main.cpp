#include "app/f1.h"
#include "app/firststart.h"
#include "app/screentour.h"
#include "app/startup.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/pg_backup.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "store/tables.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {
const char* const kUsage =
    "usage: mervano [--desktop] [--server CONNINFO]\n"
    "Stock keeping for a main store and its offices (the interface is in Russian).\n"
    "It works in the current directory, which must hold the tables that mervano-init\n"
    "makes; with --desktop, as the desktop entry starts it, in the user's data\n"
    "directory (~/.local/share/mervano or the one chosen before), offering to make one.\n"
    "  --desktop   work in the user's data directory\n"
    "  --server    the firm's tables in a PostgreSQL database (a libpq connection\n"
    "              string or service=NAME) for this run; the password comes from\n"
    "              ~/.pgpass or a password box, never from the command line\n"
    "  --help      show this text and end\n"
    "  --version   show the version and end\n"
    "The user guide: F1 in the main window, or /usr/share/doc/mervano/guide.html.\n";

// Answered before any window system is reached, so they work over ssh or in a
// script with no display at all.
int answerInfoOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mervano %s\n", MERVANO_VERSION);
            return 0;
        }
    }
    return -1;
}

// A start-up failure is shown to the user and also left on stderr for scripts.
int startupFailed(const QString& message)
{
    std::fprintf(stderr, "mervano: %s\n", qPrintable(message));
    std::fflush(stderr);
    ui::dlg::showError(message);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (const int rc = answerInfoOption(argc, argv); rc >= 0)
        return rc;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mervano"));
    store::declareTables();
    ui::applyLocaleRule();
    ui::installQtTranslations(app);
    // A run killed during a backup left its password file or dump behind.
    db::pgbackup::removeLeftovers();

    // Every table and side file lies in the directory the program was started in;
    // from the desktop menu that is the user's data directory, made on first start.
    // The firm's database on a server: --server for this run, else in the desktop
    // start the one chosen before (setting "database/connection").
    QString server;
    if (const int at = int(app.arguments().indexOf(QStringLiteral("--server"))); at > 0) {
        if (at + 1 >= app.arguments().size())
            return startupFailed(QStringLiteral("после --server нужна строка соединения с базой данных"));
        server = app.arguments().at(at + 1).trimmed();
        if (server.isEmpty())
            return startupFailed(QStringLiteral("после --server нужна строка соединения с базой данных"));
    }
    if (app.arguments().contains(QStringLiteral("--desktop"))) {
        firststart::Start start;
        if (server.isEmpty())
            start = firststart::desktopStart();
        else
            start = {firststart::serverWorkDirectory(), server};
        const QString dir = start.directory;
        if (dir.isEmpty())
            return 0;
        server = start.connection;
        if (!QDir::setCurrent(dir))
            return startupFailed(
                QStringLiteral("не удалось перейти в директорию данных «%1»").arg(dir));
    }
    const QString dataDir = QDir::currentPath();
    // A second program on the same directory is refused before it reads or
    // changes anything; then every table file is checked before any window opens.
    // Copies on a server share the directory: the tables they use are the server's.
    if (const QString busy = LockDataDirectory(dataDir, !server.isEmpty()); !busy.isEmpty())
        return startupFailed(busy);
    const RestoreOutcome restore = FinishInterruptedRestore(dataDir);
    if (restore.failed)
        return startupFailed(restore.message);
    db::Database::instance().setDirectory(dataDir);
    if (!server.isEmpty()) {
        // A password the server asks for is typed here, once for the run.
        if (const QString why = firststart::trialWithPassword(server); !why.isEmpty())
            return startupFailed(why);
        db::Database::instance().setServer(server);
    }
    try {
        if (const QString bad = CheckTables(dataDir); !bad.isEmpty())
            return startupFailed(bad);
    } catch (const db::Error& e) {
        return startupFailed(e.message());
    }
    StartTableChecks();

    try {
        CreateForms();
    } catch (const db::Error& e) {
        return startupFailed(e.message());
    } catch (const std::exception& e) {
        return startupFailed(QString::fromLocal8Bit(e.what()));
    }

    // Closing the main window ends the program, even with the office balances open.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(Form1, &QDialog::finished, &app, &QCoreApplication::quit);
    Form1->show();
    // Said once the tables are open, so that a script sees the program up by it.
    if (!restore.message.isEmpty()) {
        std::fprintf(stderr, "mervano: %s\n", qPrintable(restore.message));
        std::fflush(stderr);
        QTimer::singleShot(0, Form1, [text = restore.message] { ui::dlg::showMessage(text); });
    }
    if (const QString shots = screentour::requestedDirectory(); !shots.isEmpty())
        screentour::start(shots);
    const int rc = app.exec();
    DestroyForms();
    return rc;
}
