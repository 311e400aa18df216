#include "app/f1.h"
#include "app/firststart.h"
#include "app/indexbuild.h"
#include "app/screentour.h"
#include "app/startup.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/pg/backup.h"
#include "platform/process/os.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "store/tables.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {
const char* const kUsage =
    "использование: mervano [--desktop] [--server СТРОКА]\n"
    "Учёт товаров главного склада и офисов. Программа работает в текущей папке,\n"
    "где должны лежать таблицы, которые делает mervano-init; с --desktop, как её\n"
    "запускает ярлык \"Склад\", - в папке данных пользователя\n"
    "(~/.local/share/mervano или выбранной раньше) и предлагает создать её.\n"
    "  --desktop        работать в папке данных пользователя\n"
    "  --server СТРОКА  таблицы фирмы в базе PostgreSQL на этот запуск (строка\n"
    "                   соединения libpq или service=ИМЯ); пароль берётся из\n"
    "                   ~/.pgpass или спрашивается в окне, не из командной строки\n"
    "  --help           показать этот текст и закончить\n"
    "  --version        показать версию и закончить\n"
    "Руководство: F1 в главном окне или /usr/share/doc/mervano/guide.html\n";

struct Options {
    bool desktop = false;
    QString server;
};

// Read before any window system is reached: --help and --version work over ssh
// or in a script with no display at all, and a mistyped option ends here with the
// usage rather than starting the program as if it were not there. Returns the
// exit code when the program is to end now, -1 to go on.
int readOptions(int argc, char** argv, Options* out)
{
    const auto refuse = [](const char* what, const char* arg) {
        proc::os::print(stderr, QByteArray("mervano: ") + what + " «" + arg + "»\n" + kUsage);
        return 2;
    };
    bool serverGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            proc::os::print(stdout, kUsage);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("mervano %s\n", MERVANO_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--desktop") == 0) {
            out->desktop = true;
        } else if (std::strcmp(a, "--server") == 0 || std::strncmp(a, "--server=", 9) == 0) {
            QString value;
            if (a[8] == '=') {
                value = QString::fromLocal8Bit(a + 9);
            } else if (i + 1 < argc) {
                value = QString::fromLocal8Bit(argv[++i]);
            }
            value = value.trimmed();
            if (value.isEmpty()) {
                proc::os::print(stderr, QByteArray("mervano: после --server нужна строка соединения с базой данных\n")
                                            + kUsage);
                return 2;
            }
            if (serverGiven)
                return refuse("ключ указан дважды:", "--server");
            serverGiven = true;
            out->server = value;
        } else if (a[0] == '-') {
            return refuse("неизвестный ключ", a);
        } else {
            return refuse("лишний аргумент", a);
        }
    }
    return -1;
}

// A start-up failure is shown to the user and also left on stderr for scripts.
int startupFailed(const QString& message)
{
    proc::os::print(stderr, (QStringLiteral("mervano: ") + message + u'\n').toUtf8());
    std::fflush(stderr);
    // Without a screen the box would only say the same line again.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        ui::dlg::showError(message);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int rc = readOptions(argc, argv, &options); rc >= 0)
        return rc;
    // Qt reads none of our arguments: a connection string could look like one of its options.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    ui::Application app(qtArgc, qtArgv);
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
    QString server = options.server;
    if (options.desktop) {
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
    } else if (server.isEmpty()) {
        // A firm's Paradox tables here: converted into a new directory, if the user
        // wants, and the run goes on there; this directory is only read.
        const firststart::Start start = firststart::plainStart(QDir::currentPath());
        if (start.directory.isEmpty())
            return 0;
        server = start.connection;
        if (!QDir::setCurrent(start.directory))
            return startupFailed(
                QStringLiteral("не удалось перейти в директорию данных «%1»").arg(start.directory));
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
        proc::os::print(stderr, (QStringLiteral("mervano: ") + restore.message + u'\n').toUtf8());
        std::fflush(stderr);
        QTimer::singleShot(0, Form1, [text = restore.message] { ui::dlg::showMessage(text); });
    }
    // What opening the tables mended by itself (a history that could not be read).
    if (const QString notice = db::Database::instance().takeNotice(); !notice.isEmpty()) {
        proc::os::print(stderr, (QStringLiteral("mervano: ") + notice + u'\n').toUtf8());
        std::fflush(stderr);
        QTimer::singleShot(0, Form1, [notice] { ui::dlg::showMessage(notice); });
    }
    // A directory made by an older version gets its substring indexes meanwhile.
    indexbuild::start(dataDir, Form1);
    if (const QString shots = screentour::requestedDirectory(); !shots.isEmpty())
        screentour::start(shots);
    const int rc = app.exec();
    DestroyForms();
    return rc;
}
