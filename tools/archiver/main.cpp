// mervano-archiver: carries out the backup window's archiver command lines on
// 7-Zip. The password, when "-hp" is given, is the first line of standard input.
#include "job.h"
#include "request.h"
#include "window.h"

#include "platform/process/os.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// One line, read byte by byte so nothing after it is consumed.
QByteArray readLine(int fd)
{
    QByteArray line;
    char c = 0;
    while (line.size() < 4096) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool hasDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true; // offscreen and friends work without a screen
    return !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void print(FILE* to, const QString& text)
{
    std::fputs(text.toUtf8().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// Qt's own chatter (platform plugin notes) would mix with the outcome that the
// caller shows to the user.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        print(stderr, msg);
}

QString usageText()
{
    return QStringLiteral("использование:\n") + archiver::usage()
           + QStringLiteral("\n--help: показать этот текст и закончить\n--version: показать версию и закончить");
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = proc::os::arguments(argc, argv);
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        print(stdout, usageText());
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        print(stdout, QStringLiteral("mervano-archiver " MERVANO_VERSION));
        return 0;
    }
    archiver::Request request;
    const QString problem = archiver::parseArguments(args, &request);
    if (!problem.isEmpty()) {
        print(stderr, QStringLiteral("mervano-archiver: ") + problem + QLatin1Char('\n') + usageText());
        return 2;
    }
    const QByteArray password = request.encrypted ? readLine(STDIN_FILENO) : QByteArray();

    // Qt must not read our arguments: an archive could be named like one of its options.
    qInstallMessageHandler(quietQt);
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    const bool gui = hasDisplay();
    std::unique_ptr<QCoreApplication> app(gui ? new QApplication(qtArgc, qtArgv)
                                              : new QCoreApplication(qtArgc, qtArgv));

    archiver::Job job(request, password);
    bool ok = false;
    QString outcome;
    QObject::connect(&job, &archiver::Job::finished, [&](bool success, const QString& message) {
        ok = success;
        outcome = message;
    });
    std::unique_ptr<archiver::Window> window;
    if (gui) {
        window = std::make_unique<archiver::Window>(&job);
        window->show();
    } else {
        QObject::connect(&job, &archiver::Job::finished, app.get(), &QCoreApplication::quit);
    }
    // Stopped from outside: stop 7-Zip and clean up instead of leaving a half archive.
    proc::os::onStopRequest(&job, [&job] { job.cancel(); });
    QMetaObject::invokeMethod(&job, &archiver::Job::start, Qt::QueuedConnection);
    app->exec();
    window.reset();
    print(ok ? stdout : stderr, outcome);
    return ok ? 0 : 1;
}
