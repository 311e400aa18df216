#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace proc {

// Finds a program as the original platform's start did: a name with a path is
// taken as it is; a bare name is looked up beside the running executable, then on
// PATH. Empty when there is no such executable file.
QString findProgram(const QString& name);

// Starts a program without a shell and without waiting for it, in `workDir`
// (empty: this process's current directory). False, with the reason in `error`,
// when it cannot be started.
bool startDetached(const QString& program, const QStringList& args, const QString& workDir,
                   QString* error = nullptr);

// Splits the command line (splitCommandLine), finds its program (findProgram) and
// starts it as startDetached does.
bool startCommandLine(const QString& line, const QString& workDir, QString* error = nullptr);

struct RunResult {
    bool started = false; // false: `error` says why it could not be started
    bool crashed = false; // ended by a signal
    int exitCode = -1;
    QString error;
    QByteArray standardOutput;
    QByteArray standardError;
    bool ok() const { return started && !crashed && exitCode == 0; }
};

// Starts a program without a shell, writes `input` to its standard input and
// closes it, and waits for it to end while this thread's event loop goes on, so a
// window stays responsive. The input never appears in an argument list or in the
// environment of the new process.
RunResult runAndWait(const QString& program, const QStringList& args, const QString& workDir,
                     const QByteArray& input);

// Test seam: when set, startDetached() hands the found program, its arguments and
// its directory to the seam instead of starting it; the seam's result is the
// result. Pass nullptr to remove.
using StartSeam =
    std::function<bool(const QString& program, const QStringList& args, const QString& workDir)>;
void setStartSeam(StartSeam seam);

} // namespace proc
