/*
 * Checks how command lines are split and masks matched, how programs are found, started and waited
 * for, how write errors are worded, and how the data directory and the settings file are guarded.
 * Splitting, masks, error texts and directory locks are driven by tables: a _data function fills
 * the rows, and the function of the same name runs once for each. The starting tests run real
 * children and judge them by the files, output or exit status they leave, except one that puts its
 * own function in place of the start. The start seam, the current directory and the umask belong
 * to the whole process, so the test that changes one puts it back.
 */
#include "platform/process/cmdline.h"
#include "platform/process/diskerror.h"
#include "platform/process/dirlock.h"
#include "platform/process/filemask.h"
#include "platform/process/settings.h"
#include "platform/process/start.h"
#include "support/host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {
// The system's command interpreter, the one program every host has.
QString shell()
{
    // The bare name without a suffix. The tests pass it through findProgram() where a path is
    // needed; startCommandLine() gets it as it is.
    return support::kWindows ? u"cmd"_s : u"sh"_s;
}
} // namespace

// QtTest runs the slots in the order they are declared, so a new test that opens settings belongs
// after settingsWrittenOwnerOnly().
class TestProcess : public QObject {
    Q_OBJECT
private slots:
    void splitCommandLine_data();
    void splitCommandLine();
    void matchesMask_data();
    void matchesMask();
    void listFilesSortedFilesOnly();
    void findProgramBesideExecutableThenPath();
    void startDetachedRunsWithoutShellInDirectory();
    void startReportsWhatCannotStart();
    void startSeamReceivesFoundProgram();
    void runAndWaitFeedsInputAndReportsExit();
    void errorInText_data();
    void errorInText();
    void writeFailureNamesFileAndReason();
    void dataDirectoryLockSharedOnlyOnServer_data();
    void dataDirectoryLockSharedOnlyOnServer();
    void settingsWrittenOwnerOnly();
};

void TestProcess::splitCommandLine_data()
{
    // The rows are C++ literals, so the real line has half the backslashes seen here: six in a row
    // in the source are three in the line.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("args");
    // Nothing but blanks gives an empty list, not a list with one empty argument. An empty
    // argument has to be written as a pair of quotes.
    QTest::newRow("empty") << u""_s << QStringList{};
    QTest::newRow("blanks only") << u" \t "_s << QStringList{};
    QTest::newRow("plain words, runs of blanks and tabs")
        << u"prog  a\t b   "_s << QStringList{u"prog"_s, u"a"_s, u"b"_s};
    QTest::newRow("quoted argument keeps blanks")
        << u"prog \"a b\" c"_s << QStringList{u"prog"_s, u"a b"_s, u"c"_s};
    QTest::newRow("empty quoted argument")
        << u"prog \"\" b"_s << QStringList{u"prog"_s, u""_s, u"b"_s};
    // Quotes may also open in the middle of a word: d"e f"g is the single argument "de fg", joined
    // from its three pieces.
    QTest::newRow("backslashes without quote are literal")
        << u"prog a\\\\\\b d\"e f\"g h"_s
        << QStringList{u"prog"_s, u"a\\\\\\b"_s, u"de fg"_s, u"h"_s};
    // Three backslashes stand before the quote. The first two give one backslash and the third
    // makes the quote an ordinary character, so quoting never opens and the blanks after b still
    // split.
    QTest::newRow("odd backslashes escape the quote")
        << u"prog a\\\\\\\"b c d"_s << QStringList{u"prog"_s, u"a\\\"b"_s, u"c"_s, u"d"_s};
    // Four backslashes give two and leave none over to escape the quote. It therefore opens
    // quoting, and "b c" stays in the same argument up to the next quote.
    QTest::newRow("even backslashes then a quote opens quoting")
        << u"prog a\\\\\\\\\"b c\" d e"_s << QStringList{u"prog"_s, u"a\\\\b c"_s, u"d"_s, u"e"_s};
    // Inside quotes, two quotes in a row give one quote character and also end the quoting, so the
    // blank that follows splits and c is an argument of its own.
    QTest::newRow("doubled quote inside quotes is a quote and ends quoting")
        << u"prog a\"b\"\" c d"_s << QStringList{u"prog"_s, u"ab\""_s, u"c"_s, u"d"_s};
    // A quoted directory that ends in a backslash swallows the rest of the line: its last quote
    // becomes a character, nothing closes the quoting, and the two blanks and the switch join the
    // path.
    QTest::newRow("backslash before the closing quote escapes it")
        << u"prog x \"C:\\new\\\"  -hpkvob"_s
        << QStringList{u"prog"_s, u"x"_s, u"C:\\new\"  -hpkvob"_s};
    // The first word has rules of its own. The backslash before its quote stays a plain character
    // and the quote ends the name, so "rest" begins the next argument though no blank stands
    // between them.
    QTest::newRow("program name: quoted, no escapes, ends at its quote")
        << u"\"C:\\a b\\\"rest y"_s << QStringList{u"C:\\a b\\"_s, u"rest"_s, u"y"_s};
    QTest::newRow("program name: unquoted ends at a blank whatever it holds")
        << u"C:\\a\\\"b c"_s << QStringList{u"C:\\a\\\"b"_s, u"c"_s};
    QTest::newRow("backup line")
        << u"mervano-archiver  a \"/home/u/arch/5aug03.7z\" *.*   -hpkvob"_s
        << QStringList{u"mervano-archiver"_s, u"a"_s, u"/home/u/arch/5aug03.7z"_s, u"*.*"_s,
                       u"-hpkvob"_s};
    // The directory ends in a forward slash, so the quote after it really closes, unlike in the
    // backslash row above.
    QTest::newRow("restore into a new directory, blanks in the paths")
        << u"mervano-archiver  x \"/tmp/my arch.7z\" *.*  \"/tmp/Вост Прогр/\"  -hp"_s
        << QStringList{u"mervano-archiver"_s, u"x"_s,  u"/tmp/my arch.7z"_s, u"*.*"_s,
                       u"/tmp/Вост Прогр/"_s, u"-hp"_s};
    // The masks must come out as they were written: splitting expands no wildcards.
    QTest::newRow("restore over the working directory")
        << u"mervano-archiver  x \"/a.7z\" *.ini *.txt *.db *.mb   \"/w/\" -o+ -hpX1"_s
        << QStringList{u"mervano-archiver"_s,
                       u"x"_s,
                       u"/a.7z"_s,
                       u"*.ini"_s,
                       u"*.txt"_s,
                       u"*.db"_s,
                       u"*.mb"_s,
                       u"/w/"_s,
                       u"-o+"_s,
                       u"-hpX1"_s};
    QTest::newRow("start the restored program")
        << u"\"/tmp/Вост Прогр/mervano\""_s << QStringList{u"/tmp/Вост Прогр/mervano"_s};
}

void TestProcess::splitCommandLine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, args);
    QCOMPARE(proc::splitCommandLine(line), args);
}

void TestProcess::matchesMask_data()
{
    // Patterns are parted by semicolons and not trimmed. The fourth therefore begins with a blank
    // that a name must have too, and the last semicolon leaves an empty pattern, which matches
    // nothing.
    const QString temps = u"_qsq*.mb;del*.mb;*._df; *.~pas;_qsq*.db;"_s;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("match");
    QTest::newRow("letter case ignored") << u"nomen.DB"_s << u"*.db"_s << true;
    QTest::newRow("Cyrillic letter case ignored") << u"ОФИСЫ.txt"_s << u"офисы.TXT"_s << true;
    QTest::newRow("extension must be the whole end") << u"nomen.DB.lck"_s << u"*.db"_s << false;
    QTest::newRow("no extension for *.db") << u"db"_s << u"*.db"_s << false;
    // As Windows does it, a mask ending in ".*" also takes a name with no dot at all; an ordinary
    // glob would insist on the dot.
    QTest::newRow("*.* takes a name without a dot") << u"mervano"_s << u"*.*"_s << true;
    QTest::newRow("*.* takes several dots") << u"a.b.c"_s << u"*.*"_s << true;
    QTest::newRow("name.* takes the bare name") << u"readme"_s << u"readme.*"_s << true;
    QTest::newRow("? is exactly one character") << u"ab.txt"_s << u"?.txt"_s << false;
    QTest::newRow("? one character") << u"a.txt"_s << u"?.txt"_s << true;
    QTest::newRow("star in the middle") << u"_QSQ0012.MB"_s << temps << true;
    QTest::newRow("second pattern") << u"Del7.mb"_s << temps << true;
    QTest::newRow("pattern with a leading blank takes the blank") << u" x.~pas"_s << temps << true;
    QTest::newRow("leading blank is required") << u"x.~pas"_s << temps << false;
    QTest::newRow("table is no temporary file") << u"nomen.DB"_s << temps << false;
    QTest::newRow("temporary table") << u"_qsqA.DB"_s << temps << true;
    QTest::newRow("empty patterns match nothing") << u"x"_s << u";;"_s << false;
    // In a glob, [a] would mean the letter a. Here the two rows pin the opposite: the brackets
    // match themselves and nothing else.
    QTest::newRow("brackets are plain characters") << u"[a].txt"_s << u"[a].*"_s << true;
    QTest::newRow("brackets are not a class") << u"a.txt"_s << u"[a].*"_s << false;
    // 200 letters a and a b against 50 stars and a c. The answer is no because the name does not
    // end in c, but a matcher that tried every way to share the name among the stars would not
    // finish in any useful time.
    QTest::newRow("many stars do not blow up")
        << QString(200, u'a') + u'b' << QString(50, u'*') + u"c"_s << false;
}

void TestProcess::matchesMask()
{
    QFETCH(QString, name);
    QFETCH(QString, mask);
    QFETCH(bool, match);
    QCOMPARE(proc::matchesMask(name, mask), match);
}

void TestProcess::listFilesSortedFilesOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Names that differ only in letter case are one file on Windows.
    const QStringList twins =
        support::kWindows ? QStringList{u"prihod.DB"_s} : QStringList{u"prihod.DB"_s, u"prihod.db"_s};
    for (const QString& name : QStringList{u"rashod.DB"_s, u"Nomen.db"_s, u"x.txt"_s, u".hidden.db"_s} + twins) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir(u"folder.db"_s));
    // The expected order follows the character codes: the dot, then N, then p and r, with DB
    // before db. The folder folder.db fits the mask and must still be left out.
    QCOMPARE(proc::listFiles(dir.path(), u"*.db"_s),
             (QStringList{u".hidden.db"_s, u"Nomen.db"_s} + twins + QStringList{u"rashod.DB"_s}));
    // The blank after the semicolon is part of the second pattern, so " *.db" takes none of the
    // tables and x.txt is left alone in the list.
    QCOMPARE(proc::listFiles(dir.path(), u"*.txt; *.db"_s), QStringList{u"x.txt"_s});
    // A directory that is not there gives an empty list, the same answer as one with no matching
    // file.
    QCOMPARE(proc::listFiles(dir.filePath(u"missing"_s), u"*.*"_s), QStringList{});
}

void TestProcess::findProgramBesideExecutableThenPath()
{
    // This test's own binary lies beside it and not on PATH.
    const QString self = QCoreApplication::applicationFilePath();
    QCOMPARE(proc::findProgram(QFileInfo(self).fileName()), self);
    // A bare name is found without the system's suffix for programs (".exe").
    QCOMPARE(proc::findProgram(QFileInfo(self).completeBaseName()), self);
    // The slash in front makes the check cover the whole file name: a path ending in "bash" would
    // pass for "sh" without it.
    QVERIFY(proc::findProgram(shell()).endsWith(support::exeName(u"/"_s + shell()), Qt::CaseInsensitive));
    QCOMPARE(proc::findProgram(u"no-such-program-7q"_s), QString());

    // A program planted in the current directory is not found by its bare name.
    QTemporaryDir dir;
    const QString plantedName = support::exeName(u"planted-7q"_s);
    QFile planted(dir.filePath(plantedName));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("#!/bin/sh\n");
    planted.close();
    // With the execute bit set the file could be run on Unix, so its place is the only reason left
    // for not finding it.
    QVERIFY(planted.setPermissions(planted.permissions() | QFile::ExeOwner));
    // Both searches run while the temporary directory is current, and their results are compared
    // only after the old one is back. A failed check returns at once and would leave the later
    // tests in a directory that is being deleted.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString found = proc::findProgram(u"planted-7q"_s);
    // A name with a slash says where to look, so here the current directory counts, and the answer
    // comes back as a full path.
    const QString byPath = proc::findProgram(u"./planted-7q"_s);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(found, QString());
    QCOMPARE(byPath, dir.filePath(plantedName));
    QCOMPARE(proc::findProgram(dir.filePath(u"missing"_s)), QString());
}

void TestProcess::startDetachedRunsWithoutShellInDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    if (support::kWindows) {
        // Windows has no touch, and "*" names no file there: this test program makes
        // its log files under the names it is given. cmd would expand %TEMP% and
        // split at "&".
        const QString self = QCoreApplication::applicationFilePath();
        // Each -o takes a file name and a format, parted by a comma, so "a b,txt" makes a text log
        // named "a b". The names are relative and land in dir only if the child was started there.
        QVERIFY2(proc::startCommandLine(u"\"%1\" -o \"a b,txt\" -o $HOME;x&%TEMP%,txt splitCommandLine"_s.arg(self),
                                        dir.path(), &error),
                 qPrintable(error));
        // A detached child cannot be waited for, so the test polls for the file, for up to 30
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath(u"a b"_s)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath(u"$HOME;x&%TEMP%"_s)), 30000);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
        return;
    }
    // A shell would expand $HOME, split at ";" and glob "*".
    QVERIFY2(proc::startCommandLine(u"touch \"a b\" $HOME;x *"_s, dir.path(), &error),
             qPrintable(error));
    // touch makes its files in the order of its arguments. Once the last one, "*", is there, the
    // others are too, so $HOME;x below can be checked without polling.
    QTRY_VERIFY(QFileInfo::exists(dir.filePath(u"*"_s)));
    QTRY_VERIFY(QFileInfo::exists(dir.filePath(u"a b"_s)));
    QVERIFY(QFileInfo::exists(dir.filePath(u"$HOME;x"_s)));
    // Exactly three files, one for each argument: a further one would mean that the line was split
    // in other places or changed on the way.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 3);
}

void TestProcess::startReportsWhatCannotStart()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(!proc::startCommandLine(u"no-such-program-7q a b"_s, dir.path(), &error));
    QVERIFY2(error.contains(u"no-such-program-7q"_s), qPrintable(error));

    QFile plain(dir.filePath(u"data.txt"_s));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Emptied before each new attempt, so that a text left by the last failure cannot satisfy the
    // next check.
    error.clear();
    QVERIFY(!proc::startDetached(plain.fileName(), {}, dir.path(), &error));
    QVERIFY2(error.contains(u"data.txt"_s), qPrintable(error));

    error.clear();
    // The shell itself can be started, so the missing working directory is the only thing that can
    // fail here, and the text must name it.
    QVERIFY(
        !proc::startDetached(proc::findProgram(shell()), {}, dir.filePath(u"gone"_s), &error));
    QVERIFY2(error.contains(u"gone"_s), qPrintable(error));

    // A line of blanks splits into no words, so there is no program to look for; that has to come
    // back as a failure.
    QVERIFY(!proc::startCommandLine(u"   "_s, {}, &error));
}

void TestProcess::startSeamReceivesFoundProgram()
{
    QString program, workDir;
    QStringList args;
    // The function gets the program, the arguments and the directory in place of a real start, and
    // its true is passed on as success. The command "exit 1" is therefore never run.
    proc::setStartSeam([&](const QString& p, const QStringList& a, const QString& w) {
        program = p;
        args = a;
        workDir = w;
        return true;
    });
    QTemporaryDir dir;
    const QString flag = support::kWindows ? u"/c"_s : u"-c"_s;
    // On Unix the line reads sh  "-c" "exit 1". The seam must see the program already resolved to
    // its path, and the arguments after it with their quotes gone.
    const bool started =
        proc::startCommandLine(u"%1  \"%2\" \"exit 1\""_s.arg(shell(), flag), dir.path());
    // Taken out before the first check: the function refers to local variables of this test, and a
    // failed check would return with it still in place.
    proc::setStartSeam(nullptr);
    QVERIFY(started);
    QCOMPARE(program, proc::findProgram(shell()));
    QCOMPARE(args, (QStringList{flag, u"exit 1"_s}));
    QCOMPARE(workDir, dir.path());
}

void TestProcess::runAndWaitFeedsInputAndReportsExit()
{
    // The same script in each shell: the working directory out, a line to the
    // errors, exit 3.
    const QStringList script = support::kWindows
        ? QStringList{u"/d"_s, u"/c"_s, u"cd&echo oops>&2&exit 3"_s}
        : QStringList{u"-c"_s, u"pwd; echo oops >&2; exit 3"_s};
    // cat without arguments copies its input, as more does on Windows. The /d keeps cmd from
    // running AutoRun commands of the registry, whose output would mix with what is compared.
    const QStringList copyInput =
        support::kWindows ? QStringList{u"/d"_s, u"/c"_s, u"more"_s} : QStringList{};
    // The child ends only when its input ends, so getting a result at all shows that the input is
    // closed after the bytes are written.
    const proc::RunResult cat = proc::runAndWait(
        proc::findProgram(support::kWindows ? shell() : u"cat"_s), copyInput, {}, "secret\n");
    QVERIFY(cat.ok());
    QCOMPARE(support::textOf(cat.standardOutput), u"secret\n"_s);

    QTemporaryDir dir;
    const proc::RunResult sh = proc::runAndWait(proc::findProgram(shell()), script, dir.path(), {});
    // started and ok() answer different questions: this shell did run, and its exit code 3 alone
    // makes ok() false.
    QVERIFY(sh.started);
    QVERIFY(!sh.ok());
    QCOMPARE(sh.exitCode, 3);
    // The temporary path may lead through a symbolic link while the shell reports the resolved
    // one, so both sides are brought to the canonical form.
    QCOMPARE(QString::fromLocal8Bit(sh.standardOutput).trimmed(),
             QDir::toNativeSeparators(QFileInfo(dir.path()).canonicalFilePath()));
    QCOMPARE(support::textOf(sh.standardError), u"oops\n"_s);

    // Windows tells a crash by an exit status of the kind an access violation leaves.
    const proc::RunResult killed = proc::runAndWait(
        proc::findProgram(shell()),
        support::kWindows ? QStringList{u"/d"_s, u"/c"_s, u"exit -1073741819"_s}
                          : QStringList{u"-c"_s, u"kill -9 $$"_s},
        {}, {});
    QVERIFY(killed.started);
    QVERIFY(killed.crashed);
    QVERIFY(!killed.ok());

    // A program that is not there still gives a result to look at: started is false and error
    // holds a text.
    const proc::RunResult missing = proc::runAndWait(dir.filePath(u"none"_s), {}, {}, {});
    QVERIFY(!missing.started);
    QVERIFY(!missing.error.isEmpty());
}

void TestProcess::errorInText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    // Different errors can share a wording: ENOSPC and EDQUOT both read as no room on the disk,
    // though errorInText() must still tell the two numbers apart.
    const QString full = QStringLiteral("нет места на диске");
    const QString readOnly = QStringLiteral("диск только для чтения");
    QTest::newRow("7-Zip, full") << "System ERROR:\nerrno=28 : No space left on device" << ENOSPC
                                 << full;
    QTest::newRow("7-Zip, read-only")
        << "ERROR: Cannot open output file : errno=30 : Read-only file system : ./nomen.DB" << EROFS
        << readOnly;
    QTest::newRow("SQLite, full") << "database or disk is full" << ENOSPC << full;
    QTest::newRow("Qt, quota") << "Disk quota exceeded" << EDQUOT << full;
    QTest::newRow("Qt, rights") << "Permission denied" << EACCES
                                << QStringLiteral("нет прав на запись");
    // 0 means that no write error was recognised. The word ERRNO without a number behind it must
    // not be taken for one.
    QTest::newRow("libxlsxwriter, no errno")
        << "Zip generic error ZIP_ERRNO while creating the xlsx file." << 0 << QString();
    QTest::newRow("damaged archive") << "Headers Error" << 0 << QString();
}

void TestProcess::errorInText()
{
    QFETCH(QString, text);
    QFETCH(int, error);
    QFETCH(QString, reason);
    QCOMPARE(proc::errorInText(text), error);
    // Whatever error was read from a text must also count as a refused write, and 0 must not, so
    // the two functions have to be kept in step when an error is added.
    QCOMPARE(proc::refusesWrites(error), error != 0);
    if (error != 0)
        QCOMPARE(proc::writeErrorText(error), reason);
}

void TestProcess::writeFailureNamesFileAndReason()
{
    QTemporaryDir dir;
    // Neither the file nor its folder "new" exists, and the calls below must give their answers
    // all the same.
    const QString file = dir.filePath(QStringLiteral("new/nomen.DB"));
    QCOMPARE(proc::writeFailure(file, ENOSPC),
             QDir::toNativeSeparators(file) + QStringLiteral(": нет места на диске"));
    // A writable disk: a "read-only database" is the file's mode, not the disk.
    QCOMPARE(proc::writeErrorOn(file, EROFS), EACCES);
    // On a writable disk only the read-only report is turned into another error; a full disk and
    // missing rights come back unchanged.
    QCOMPARE(proc::writeErrorOn(file, ENOSPC), ENOSPC);
    QCOMPARE(proc::writeErrorOn(file, EACCES), EACCES);
}

// Copies on a server share the working directory; a copy on the directory's own
// tables neither joins them nor lets them in. The other copy is a lock on another
// open of the directory, which conflicts as another process's would.
void TestProcess::dataDirectoryLockSharedOnlyOnServer_data()
{
    // otherShared is how the other copy holds the directory, shared how this one asks for it. Only
    // shared beside shared may go through; a single exclusive side is enough for a refusal.
    QTest::addColumn<bool>("otherShared");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("taken");
    QTest::newRow("server beside server") << true << true << true;
    QTest::newRow("directory beside server") << true << false << false;
    QTest::newRow("server beside directory") << false << true << false;
}

void TestProcess::dataDirectoryLockSharedOnlyOnServer()
{
    QFETCH(bool, otherShared);
    QFETCH(bool, shared);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString why;
    {
        // other has to live until lockDataDirectory() has answered. held() is checked first,
        // because without a lock in the way the refusing rows would prove nothing.
        const support::OtherCopyLock other(dir.path(), otherShared);
        QVERIFY(other.held());
        why = proc::lockDataDirectory(dir.path(), shared);
    }
    // An empty text means that the lock was taken; otherwise the text says why it was not.
    QCOMPARE(why.isEmpty(), taken);
    if (!taken)
        QVERIFY2(why.contains(u"уже открыта другой копией программы"_s), qPrintable(why));
}

#ifndef _WIN32
namespace {
// Gives the mode without the file type, so folders and files alike compare with plain numbers such
// as 0700. A path that stat() cannot read gives -1, which is no mode, so a missing file fails the
// comparison.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace
#endif

// The settings file may hold the archive password: made from nothing under umask 022,
// it and every folder made for it are the user's alone; reading makes nothing, and a
// file that exists keeps the mode it has and the values it holds.
void TestProcess::settingsWrittenOwnerOnly()
{
    MERVANO_SKIP_ON_WINDOWS("file modes and umask: Windows keeps such files apart by their ACL");
#ifndef _WIN32
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // QSettings fixes its folders at first use: no test before this one opens settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"no/config"_s)));
    const QString file = home.filePath(u"no/config/mervano/mervano.conf"_s);
    // Makes sure the folder set above is really in use; otherwise the steps below would read and
    // write the settings of whoever runs the tests.
    QCOMPARE(proc::userSettings().fileName(), file);
    // Sets the umask for the rest of the test and puts the old one back in the destructor, also
    // when a failed check returns early. Under 022 ordinary creation gives folders 0755 and files
    // 0644, so the 0700 and 0600 expected below cannot come from the umask.
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } umask022;

    // With no file yet, the value must be the default passed in, and asking for it must not create
    // the folders on the way.
    QCOMPARE(proc::userSettings().value(u"backup/archivePassword"_s, u"kvob"_s).toString(), u"kvob"_s);
    QVERIFY(!QFileInfo::exists(home.filePath(u"no"_s)));
    {
        // The block ends the life of s before the file is examined, and sync() writes at once, so
        // that status() can report a failed write.
        QSettings s = proc::settingsForWriting();
        s.setValue(u"backup/archivePassword"_s, u"secret1"_s);
        s.sync();
        QCOMPARE(s.status(), QSettings::NoError);
    }
    for (const char* made : {"no", "no/config", "no/config/mervano"})
        QCOMPARE(modeOf(home.filePath(QString::fromLatin1(made))), 0700);
    QCOMPARE(modeOf(file), 0600);
    QCOMPARE(proc::userSettings().value(u"backup/archivePassword"_s).toString(), u"secret1"_s);

    // Opened to the group on purpose. QSettings may save by putting a new file in the place of the
    // old one, so keeping 0640 through the next write does not come by itself.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    {
        QSettings s = proc::settingsForWriting();
        s.setValue(u"reports/firmName"_s, u"ООО Ромашка"_s);
        s.sync();
    }
    QCOMPARE(modeOf(file), 0640);
    // The second write set another key only, so the value of the first must have been carried
    // over.
    QCOMPARE(proc::userSettings().value(u"backup/archivePassword"_s).toString(), u"secret1"_s);
    QCOMPARE(proc::userSettings().value(u"reports/firmName"_s).toString(), u"ООО Ромашка"_s);
#endif
}

QTEST_GUILESS_MAIN(TestProcess)
#include "test_process.moc"
