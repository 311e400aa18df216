#include "platform/process/start.h"

#include "platform/process/cmdline.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace proc {

namespace {

StartSeam& startSeam()
{
    static StartSeam seam;
    return seam;
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

void setStartSeam(StartSeam seam)
{
    startSeam() = std::move(seam);
}

QString findProgram(const QString& bare)
{
    if (bare.isEmpty())
        return {};
#ifdef Q_OS_WIN
    // Programs are named without their ".exe" here, as on Linux.
    const QString name = QFileInfo(bare).suffix().isEmpty() ? bare + QStringLiteral(".exe") : bare;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
#else
    const QString& name = bare;
    if (name.contains(QLatin1Char('/')))
#endif
        return isExecutableFile(name) ? QFileInfo(name).absoluteFilePath() : QString();
    if (QCoreApplication::instance()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        if (isExecutableFile(beside))
            return beside;
    }
    // The current directory is not searched: a data folder must not be able to
    // plant a program under a name this program starts.
    return QStandardPaths::findExecutable(name);
}

bool startDetached(const QString& program, const QStringList& args, const QString& workDir,
                   QString* error)
{
    if (!isExecutableFile(program)) {
        setError(error,
                 QFileInfo::exists(program)
                     ? QStringLiteral("файл \"%1\" не является исполняемой программой").arg(program)
                     : QStringLiteral("программа \"%1\" не найдена").arg(program));
        return false;
    }
    if (!workDir.isEmpty() && !QFileInfo(workDir).isDir()) {
        setError(error, QStringLiteral("директория \"%1\" не найдена").arg(workDir));
        return false;
    }
    if (startSeam())
        return startSeam()(program, args, workDir);
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!p.startDetached()) {
        setError(error,
                 QStringLiteral("не удалось запустить \"%1\": %2").arg(program, p.errorString()));
        return false;
    }
    return true;
}

bool startCommandLine(const QString& line, const QString& workDir, QString* error)
{
    const QStringList args = splitCommandLine(line);
    if (args.isEmpty() || args.first().isEmpty()) {
        setError(error, QStringLiteral("пустая командная строка"));
        return false;
    }
    const QString program = findProgram(args.first());
    if (program.isEmpty()) {
        setError(error, QStringLiteral("программа \"%1\" не найдена").arg(args.first()));
        return false;
    }
    return startDetached(program, args.mid(1), workDir, error);
}

RunResult runAndWait(const QString& program, const QStringList& args, const QString& workDir,
                     const QByteArray& input)
{
    RunResult r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);

    QEventLoop loop;
    bool done = false;
    QObject::connect(&p, &QProcess::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QObject::connect(&p, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            done = true;
            loop.quit();
        }
    });
    p.start();
    if (!p.waitForStarted(-1)) {
        r.error = QStringLiteral("не удалось запустить \"%1\": %2").arg(program, p.errorString());
        return r;
    }
    r.started = true;
    p.write(input);
    p.closeWriteChannel();
    if (!done && p.state() != QProcess::NotRunning)
        loop.exec();
    if (p.state() != QProcess::NotRunning)
        p.waitForFinished(-1);
    r.standardOutput = p.readAllStandardOutput();
    r.standardError = p.readAllStandardError();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = r.crashed ? -1 : p.exitCode();
    if (r.crashed)
        r.error = QStringLiteral("программа \"%1\" завершилась аварийно").arg(program);
    return r;
}

} // namespace proc
