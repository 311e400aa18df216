// Backup of a data directory of about 200 MB: the archiver command and the whole
// backup command of the window (temporary files, pack, archive) against 7zz
// archiving the same files with the same format, encryption and level.
//
//   bench_backup [DATA_PARENT] [--items N] [--docs M] [--runs R]
//
// The data directory is generated once by mervano-init and kept under DATA_PARENT.
#include "backup/packerp.h"
#include "store/tables.h"
#include "platform/db/database.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Every side gets this same password, as a line on standard input or in the window's edit box, so
// the encryption work is alike. It is read back as Latin-1 for the edit box, so it has to stay
// within that range.
const QByteArray kPassword = "kvob";

// Flushed at once, so that each line appears during a long run even when the output goes to a
// pipe.
void say(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// Exit code 2 marks a benchmark that could not be carried out; main returns 1 for a finished one
// that was too slow.
[[noreturn]] void die(const QString& text)
{
    std::fprintf(stderr, "bench_backup: %s\n", text.toUtf8().constData());
    std::exit(2);
}

// Runs a program to its end with `input` on its standard input; milliseconds.
qint64 timed(const QString& program, const QStringList& args, const QString& dir,
             const QByteArray& input)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Output is dropped by the system, so collecting it adds nothing to the time.
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    // Started before the process is, so the cost of launching counts for both archivers.
    t.start();
    p.start(program, args);
    if (!p.waitForStarted())
        die(QStringLiteral("cannot start %1").arg(program));
    p.write(input);
    // The child sees end of input after `input`; with empty input it sees it straight away instead
    // of waiting for more.
    p.closeWriteChannel();
    // -1 lifts QProcess's default limit of 30 seconds, which a large archive could exceed.
    p.waitForFinished(-1);
    const qint64 ms = t.elapsed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(QStringLiteral("%1 failed (exit %2)").arg(program).arg(p.exitCode()));
    return ms;
}

qint64 dirBytes(const QString& dir, const QStringList& names)
{
    qint64 n = 0;
    for (const QString& name : names)
        n += QFileInfo(QDir(dir).filePath(name)).size();
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    // The archiver's window is not shown: what is measured is the work, not the
    // moment a desktop window stays up after success.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable has to be set before this constructor, which reads it.
    QApplication app(argc, argv);
    store::declareTables();
    QStringList args = app.arguments().mid(1);
    QString parent = QDir::currentPath() + QStringLiteral("/bench-data");
    int items = 200000, docs = 1800000, runs = 1;
    // An option given last, without its value, fails the size check and falls through to the
    // "unknown option" branch.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--items") && i + 1 < args.size())
            items = args[++i].toInt();
        else if (a == QLatin1String("--docs") && i + 1 < args.size())
            docs = args[++i].toInt();
        else if (a == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (!a.startsWith(QLatin1Char('-')))
            parent = a;
        else
            die(QStringLiteral("unknown option %1").arg(a));
    }
    const QString bin = QCoreApplication::applicationDirPath();
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty())
        die(QStringLiteral("7zz (package 7zip) is needed"));

    // The counts are part of the name, so each size keeps its own data: the defaults give
    // backup-200000-1800000.
    const QString data = QDir(parent).filePath(QStringLiteral("backup-%1-%2").arg(items).arg(docs));
    // The marker lies beside the directory, not in it, so it is never listed among the files to
    // archive. It is written only after the generator succeeds; an interrupted generation is
    // therefore wiped and started again.
    const QString done = data + QStringLiteral(".complete");
    if (!QFileInfo::exists(done)) {
        QDir(data).removeRecursively();
        QDir().mkpath(parent);
        QElapsedTimer t;
        t.start();
        timed(bin + QStringLiteral("/mervano-init"),
              {data, QStringLiteral("--generate"), QString::number(items), QString::number(docs)},
              parent, {});
        say(QStringLiteral("generated %1 items, %2 documents in %3 ms")
                .arg(items)
                .arg(docs)
                .arg(t.elapsed()));
        QFile(done).open(QIODevice::WriteOnly);
    }
    const QStringList files = QDir(data).entryList(QDir::Files, QDir::Name);
    say(QStringLiteral("data: %1 (%2 files, %3 MB)")
            .arg(data)
            .arg(files.size())
            .arg(double(dirBytes(data, files)) / 1e6, 0, 'f', 1));

    QTemporaryDir out(QDir(parent).filePath(QStringLiteral("bench-backup-XXXXXX")));
    const QString raw = out.filePath(QStringLiteral("raw.7z"));
    const QString ours = out.filePath(QStringLiteral("archiver.7z"));
    const QString window = out.filePath(QStringLiteral("window.7z"));

    db::Database::instance().setDirectory(data);
    Form_packer = new TForm_packer;
    Form_packer->Edit1->setText(QString::fromLatin1(kPassword));
    QStringList shown;
    // Stands in for the user: the save dialog gets the target path, and any other dialog is
    // recorded in `shown` and answered Ok. The lambda holds references to locals of main.
    ui::dlg::setSeam([&](const ui::dlg::Request& req) {
        if (req.kind == ui::dlg::Kind::SaveFile)
            return ui::dlg::Answer{ui::dlg::Ok, window};
        shown << req.text;
        return ui::dlg::Answer{ui::dlg::Ok, {}};
    });

    // -1 means no run yet: a first time of 900 replaces it, then 850 replaces 900.
    qint64 bestRaw = -1, bestOurs = -1, bestWindow = -1;
    const auto keepBest = [](qint64& best, qint64 ms) {
        best = best < 0 ? ms : std::min(best, ms);
    };
    for (int r = 0; r < runs; ++r) {
        for (const QString& f : {raw, ours, window})
            QFile::remove(f); // 7zz would update an archive that exists
        // A bare -p makes 7zz ask for the password, which timed() supplies; -mhe=on encrypts the
        // file names too. After "--" nothing is taken as a switch, whatever a file is called.
        QStringList rawArgs{QStringLiteral("a"),
                            QStringLiteral("-t7z"),
                            QStringLiteral("-mhe=on"),
                            QStringLiteral("-p"),
                            raw,
                            QStringLiteral("--")};
        const qint64 msRaw = timed(sevenZip, rawArgs + files, data, kPassword + '\n');
        // No shell is involved, so the archiver receives the pattern *.* unexpanded and matches
        // the files itself.
        const qint64 msOurs =
            timed(bin + QStringLiteral("/mervano-archiver"),
                  {QStringLiteral("a"), ours, QStringLiteral("*.*"), QStringLiteral("-hp")}, data,
                  kPassword + '\n');
        // Emptied per run, because the check below expects exactly one message.
        shown.clear();
        QElapsedTimer t;
        t.start();
        Form_packer->Button1Click();
        const qint64 msWindow = t.elapsed();
        say(QStringLiteral("run %1: 7zz %2 ms, mervano-archiver %3 ms, backup window %4 ms")
                .arg(r + 1)
                .arg(msRaw)
                .arg(msOurs)
                .arg(msWindow));
        keepBest(bestRaw, msRaw);
        keepBest(bestOurs, msOurs);
        keepBest(bestWindow, msWindow);
        // The time counts only if the success message with the right path was the sole one; a
        // further, different or absent message ends the benchmark.
        if (shown != QStringList{QStringLiteral("архив записан:\n") + window})
            die(QStringLiteral("the backup window said: %1")
                    .arg(shown.join(QStringLiteral(" | "))));
    }

    // The time is the best of all runs, while the size is that of the last run's archive, since
    // each run deletes the earlier ones.
    const auto line = [&](const char* what, qint64 ms, const QString& archive) {
        say(QStringLiteral("%1 %2 ms  (archive %3 MB, %4x of 7zz)")
                .arg(QString::fromLatin1(what), -34)
                .arg(ms, 7)
                .arg(double(QFileInfo(archive).size()) / 1e6, 0, 'f', 1)
                .arg(double(ms) / double(bestRaw), 0, 'f', 2));
    };
    say(QStringLiteral("best of %1 run(s):").arg(runs));
    line("7zz a -t7z -mhe=on -p", bestRaw, raw);
    line("mervano-archiver a *.* -hp", bestOurs, ours);
    line("backup window (pack + archive)", bestWindow, window);
    // The slower of the two decides: with 7zz at 8000 ms, the archiver at 10000 and the window at
    // 12400, the ratio is 1.55 and the result is a failure.
    const double worst = double(std::max(bestOurs, bestWindow)) / double(bestRaw);
    say(worst <= 1.5 ? QStringLiteral("within 1.5x of 7zz")
                     : QStringLiteral("SLOWER than 1.5x of 7zz"));
    // The window has no parent to delete it, and as a widget it must go before `app` does.
    delete Form_packer;
    return worst <= 1.5 ? 0 : 1;
}
