#include "job.h"
#include "platform/process/dirlock.h"
#include "platform/process/switchover.h"
#include "request.h"
#include "support/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "support/host.h"

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

using test::randomBytes;
using test::writeFile;

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

QString archiverPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(support::exeName(u"mervano-archiver"_s));
}

Run run(const QString& program, const QStringList& args, const QByteArray& input,
        const QString& workDir,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        std::function<void()> childSetup = {})
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setWorkingDirectory(workDir);
    p.setProcessEnvironment(env);
#ifdef _WIN32
    Q_UNUSED(childSetup); // no Windows form: the tests that give one skip there
#else
    if (childSetup)
        p.setChildProcessModifier(childSetup);
#endif
    p.start();
    if (!p.waitForStarted())
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        return {-1, {}, u"did not end"_s};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            support::textOf(p.readAllStandardOutput()), support::textOf(p.readAllStandardError())};
}

Run runArchiver(const QStringList& args, const QByteArray& input, const QString& workDir,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                std::function<void()> childSetup = {})
{
    return run(archiverPath(), args, input, workDir, env, std::move(childSetup));
}

Run sevenZip(const QStringList& args, const QByteArray& input,
             const QString& workDir = QDir::currentPath())
{
    // Names as UTF-8: Windows' 7-Zip otherwise prints them in the OEM code page.
    QStringList all = args;
    all.insert(1, u"-sccUTF-8"_s);
    return run(QStandardPaths::findExecutable(u"7zz"_s), all, input, workDir);
}

// A table file as the program keeps it: one table of the file's name, our
// format version, `rows` rows with text from `seed`.
QByteArray tableBytes(const QString& table, int rows, quint32 seed, int version = 1)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"t.db"_s);
    sqlite3* h = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &h);
    QString sql = u"PRAGMA user_version=%1; CREATE TABLE %2(Id INTEGER PRIMARY KEY, Name TEXT);"
                  u"BEGIN;"_s.arg(version).arg(table);
    QRandomGenerator g(seed);
    for (int i = 0; i < rows; ++i)
        sql += u"INSERT INTO %1(Name) VALUES('%2');"_s.arg(table).arg(g.generate64(), 0, 36);
    sql += u"COMMIT;"_s;
    sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(h);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below `dir`, with its bytes: the whole observable state of a directory.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (proc::isDirectoryLockFile(it.fileName())) // Windows: a lock file, no data
            continue;
        QFile f(path);
        files[QDir(dir).relativeFilePath(path)] =
            it.fileInfo().isFile() && f.open(QIODevice::ReadOnly) ? f.readAll()
                                                                  : QByteArray("<dir>");
    }
    return files;
}

// A working directory like the program's: tables, list and width files, and
// what a backup must leave out.
void fillWorkDir(const QString& dir)
{
    writeFile(dir + u"/nomen.DB"_s, tableBytes(u"nomen"_s, 3000, 1));
    writeFile(dir + u"/prihod.DB"_s, tableBytes(u"prihod"_s, 2000, 2));
    writeFile(dir + u"/rashod.DB"_s, tableBytes(u"rashod"_s, 1, 3));
    writeFile(dir + u"/strani.txt"_s, "Россия\r\nКитай\r\n");
    writeFile(dir + u"/nomen.ini"_s, "120\r\n80\r\n");
    writeFile(dir + u"/офисы отдела.txt"_s, "имя с пробелом");
    writeFile(dir + u"/-dash.mb"_s, "looks like a switch");
    writeFile(dir + u"/@list.txt"_s, "looks like a list file");
    writeFile(dir + u"/README"_s, "no extension");
    QVERIFY(QDir(dir).mkdir(u"sub"_s));
    writeFile(dir + u"/sub/inner.txt"_s, "not archived: only the directory's own files");
    // Windows makes a shortcut, a plain file, where Linux makes a symbolic link.
    if (!support::kWindows)
        QVERIFY(QFile::link(u"/etc/hostname"_s, dir + u"/link.txt"_s));
}

const QStringList kTopFiles{u"-dash.mb"_s,  u"@list.txt"_s,  u"README"_s,
                            u"nomen.DB"_s,  u"nomen.ini"_s,  u"prihod.DB"_s,
                            u"rashod.DB"_s, u"strani.txt"_s, u"офисы отдела.txt"_s};

} // namespace

class TestArchiver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parseArguments_data();
    void parseArguments();
    void listingRefusesWhatIsNoBareFile();
    void backupHidesNamesAndPeerExtractsSameBytes();
    void backupWorksWithoutDisplay();
    void restoreTakesMasksAndOverwrites();
    void restoreRefusesBadArchives_data();
    void restoreRefusesBadArchives();
    void windowOnAScreenWaitsForNoClick();
    void craftedNamesWriteNothingOutside_data();
    void craftedNamesWriteNothingOutside();
    void wildcardCharactersInPaths();
    void restoreRefusesBadTables_data();
    void restoreRefusesBadTables();
    void caseVariantTableNames();
    void restoreTakesTheTablesTogether_data();
    void restoreTakesTheTablesTogether();
    void shortenedListingChangesNothing();
    void restoreWaitsForTheDirectoryLock();
    void leftoversOfKilledJobsGo();
    void missingSevenZip();
    void fullTarget();
    void readOnlyTarget();

private:
    QTemporaryDir root_;
    QString work_;
    QString archive_; // made once from work_ with the password "kvob"
};

void TestArchiver::initTestCase()
{
    QVERIFY(QFileInfo(archiverPath()).isExecutable());
    QVERIFY2(!QStandardPaths::findExecutable(u"7zz"_s).isEmpty(), "7zz (package 7zip) is needed");
    QVERIFY(root_.isValid());
    work_ = root_.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(work_));
    fillWorkDir(work_);
    archive_ = root_.filePath(u"5aug03.7z"_s);
    const Run r = runArchiver({u"a"_s, archive_, u"*.*"_s, u"-hp"_s}, "kvob\n", work_);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
}

void TestArchiver::parseArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("masks");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("backup") << QStringList{u"a"_s, u"/x/a.7z"_s, u"*.*"_s, u"-hp"_s} << true
                            << u"/x/a.7z"_s << QStringList{u"*.*"_s} << QString() << true;
    QTest::newRow("restore new dir")
        << QStringList{u"x"_s, u"/a.7z"_s, u"*.*"_s, u"/n d/"_s, u"-hp"_s} << true << u"/a.7z"_s
        << QStringList{u"*.*"_s} << u"/n d"_s << true;
    QTest::newRow("restore over") << QStringList{u"x"_s,   u"/a.7z"_s, u"*.ini"_s, u"*.db"_s,
                                                 u"/w/"_s, u"-o+"_s,   u"-hp"_s}
                                  << true << u"/a.7z"_s << QStringList{u"*.ini"_s, u"*.db"_s}
                                  << u"/w"_s << true;
    QTest::newRow("extract everything here") << QStringList{u"x"_s, u"a.7z"_s} << true << u"a.7z"_s
                                             << QStringList{u"*"_s} << QString() << false;
    QTest::newRow("password in the arguments refused")
        << QStringList{u"a"_s, u"/a.7z"_s, u"*.*"_s, u"-hpkvob"_s} << false << QString()
        << QStringList{} << QString() << false;
    QTest::newRow("unknown switch") << QStringList{u"a"_s, u"/a.7z"_s, u"*"_s, u"-r"_s} << false
                                    << QString() << QStringList{} << QString() << false;
    QTest::newRow("unknown command") << QStringList{u"d"_s, u"/a.7z"_s} << false << QString()
                                     << QStringList{} << QString() << false;
    QTest::newRow("backup without files") << QStringList{u"a"_s, u"/a.7z"_s, u"-hp"_s} << false
                                          << QString() << QStringList{} << QString() << false;
}

void TestArchiver::parseArguments()
{
    QFETCH(QStringList, args);
    QFETCH(bool, valid);
    archiver::Request r;
    const QString problem = archiver::parseArguments(args, &r);
    QCOMPARE(problem.isEmpty(), valid);
    if (!valid)
        return;
    QFETCH(QString, archive);
    QFETCH(QStringList, masks);
    QFETCH(QString, destination);
    QFETCH(bool, encrypted);
    QCOMPARE(r.archive, archive);
    QCOMPARE(r.masks, masks);
    QCOMPARE(r.destination, destination);
    QCOMPARE(r.encrypted, encrypted);

    // The same refusal from the program itself, before it reads anything.
    if (args.contains(u"-hpkvob"_s))
        QCOMPARE(runArchiver(args, {}, root_.path()).exitCode, 2);
}

void TestArchiver::listingRefusesWhatIsNoBareFile()
{
    const QByteArray good = "Enter password (will not be echoed):\n"
                            "Path = nomen.DB\nSize = 3\nAttributes = A -rw-r--r--\n\n"
                            "Path = notes.txt\nAttributes = A\n\n";
    const archiver::Listing ok = archiver::parseListing(good);
    QVERIFY(!ok.rejected);
    QCOMPARE(ok.files, (QStringList{u"nomen.DB"_s, u"notes.txt"_s}));

    const QList<QByteArray> bad{
        "Path = sub/x.txt\nAttributes = A -rw-r--r--\n",
        "Path = ../x.txt\nAttributes = A -rw-r--r--\n",
        "Path = /etc/x\nAttributes = A -rw-r--r--\n",
        "Path = a\\b.txt\nAttributes = A\n",
        "Path = ..\nAttributes = A\n",
        "Path = link.txt\nAttributes = A lrwxrwxrwx\n",
        "Path = dir\nAttributes = D drwxr-xr-x\n",
        "Path = dir2\nFolder = +\n",
        "Path = fifo\nAttributes = A prw-r--r--\n",
        "Path = \nAttributes = A\n",
    };
    for (const QByteArray& entry : bad) {
        const archiver::Listing l = archiver::parseListing(good + entry);
        QVERIFY2(l.rejected, entry.constData());
        QVERIFY(!l.files.contains(u"sub/x.txt"_s));
    }
}

void TestArchiver::backupHidesNamesAndPeerExtractsSameBytes()
{
    // Without the password the peer lists nothing, and no name is readable in the file.
    const Run blind = sevenZip({u"l"_s, u"-slt"_s, u"-ba"_s, archive_}, {});
    QVERIFY(blind.exitCode != 0);
    QVERIFY2(!blind.out.contains(u"nomen"_s), qPrintable(blind.out));
    QFile raw(archive_);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    for (const char* name : {"nomen", "strani", "prihod", "README"}) {
        QVERIFY2(!bytes.contains(name), name);
        QVERIFY2(!bytes.contains(QString::fromLatin1(name).toUtf8().toBase64()), name);
    }
    QVERIFY(!bytes.contains(QString(u"офисы"_s).toUtf8()));

    // With it: 7z with AES, exactly the directory's own plain files.
    const Run listed = sevenZip({u"l"_s, u"-slt"_s, u"-ba"_s, archive_}, "kvob\n");
    QCOMPARE(listed.exitCode, 0);
    QVERIFY(listed.out.contains(u"7zAES"_s));
    QStringList names;
    for (const QString& line : listed.out.split(u'\n'))
        if (line.startsWith(u"Path = "_s))
            names << line.mid(7);
    names.sort();
    QStringList expected = kTopFiles;
    expected.sort();
    QCOMPARE(names, expected);

    QTemporaryDir out;
    QCOMPARE(sevenZip({u"x"_s, u"-o"_s + out.path(), archive_}, "kvob\n").exitCode, 0);
    QMap<QString, QByteArray> want = snapshot(work_);
    want.remove(u"sub"_s);
    want.remove(u"sub/inner.txt"_s);
    want.remove(u"link.txt"_s);
    QCOMPARE(snapshot(out.path()), want);
}

void TestArchiver::backupWorksWithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    const QString arch = root_.filePath(u"headless.7z"_s);
    const Run r = runArchiver({u"a"_s, arch, u"*.db"_s, u"-hp"_s}, "S3cret\n", work_, env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(arch));
    const Run listed = sevenZip({u"l"_s, u"-ba"_s, arch}, "S3cret\n");
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.out.count(u".DB"_s), 3); // *.db took nomen.DB, prihod.DB, rashod.DB
    QVERIFY(!listed.out.contains(u".txt"_s));
    // Nothing of the work is left beside the archive.
    QCOMPARE(QDir(root_.path())
                 .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
                 .filter(u".mervano"_s),
             QStringList{});
}

void TestArchiver::restoreTakesMasksAndOverwrites()
{
    QTemporaryDir dest;
    writeFile(dest.filePath(u"nomen.DB"_s), "old table");
    // The old table's journal would be applied to the new table at its next open.
    writeFile(dest.filePath(u"nomen.DB-journal"_s), "old journal");
    writeFile(dest.filePath(u"mervano"_s), "the program stays");
    writeFile(dest.filePath(u"keep.dat"_s), "other files stay");
    const Run r = runArchiver({u"x"_s, archive_, u"*.ini"_s, u"*.txt"_s, u"*.db"_s, u"*.mb"_s,
                               dest.path() + u'/', u"-o+"_s, u"-hp"_s},
                              "kvob\n", root_.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QMap<QString, QByteArray> work = snapshot(work_);
    QMap<QString, QByteArray> want;
    for (const QString& n : kTopFiles)
        if (n != u"README"_s)
            want[n] = work[n];
    want[u"mervano"_s] = "the program stays";
    want[u"keep.dat"_s] = "other files stay";
    QCOMPARE(snapshot(dest.path()), want);
}

void TestArchiver::restoreRefusesBadArchives_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("password");
    // The whole message, one line of Russian: 7-Zip's own English is never shown.
    // A trailing "*": the names of the files that do not decrypt follow.
    QTest::addColumn<QString>("expect");
    const QString notSevenZip = u"архив повреждён или не является архивом 7z"_s;
    QTest::newRow("wrong password")
        << u"good"_s << QByteArray("kvoB\n") << u"неверный пароль или архив повреждён"_s;
    QTest::newRow("no password at all")
        << u"good"_s << QByteArray() << u"неверный пароль или архив повреждён"_s;
    QTest::newRow("truncated") << u"truncated"_s << QByteArray("kvob\n") << notSevenZip;
    // The right password opened the names: the data are damaged, not the password wrong.
    QTest::newRow("damaged in the middle")
        << u"damaged"_s << QByteArray("kvob\n") << u"архив повреждён: не читаются файлы *"_s;
    QTest::newRow("not an archive") << u"text"_s << QByteArray("kvob\n") << notSevenZip;
    QTest::newRow("missing archive")
        << u"missing"_s << QByteArray("kvob\n") << u"архив не найден: %1"_s;
    QTest::newRow("empty archive file") << u"empty"_s << QByteArray("kvob\n") << notSevenZip;
}

void TestArchiver::restoreRefusesBadArchives()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, password);
    QFETCH(QString, expect);
    QFile src(archive_);
    QVERIFY(src.open(QIODevice::ReadOnly));
    QByteArray bytes = src.readAll();
    if (kind == u"truncated"_s)
        bytes.truncate(bytes.size() - 300);
    else if (kind == u"damaged"_s)
        for (int i = 0; i < 64; ++i)
            bytes[bytes.size() / 2 + i] = char(bytes[bytes.size() / 2 + i] ^ 0x5a);
    else if (kind == u"text"_s)
        bytes = "just some text, no archive";
    else if (kind == u"empty"_s)
        bytes.clear();
    QTemporaryDir dir;
    const QString arch = dir.filePath(u"a.7z"_s);
    if (kind != u"missing"_s)
        writeFile(arch, bytes);

    // The working data must stay exactly as it was.
    const QString dest = dir.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(dest));
    writeFile(dest + u"/nomen.DB"_s, "live table");
    writeFile(dest + u"/strani.txt"_s, "live list");
    const QMap<QString, QByteArray> before = snapshot(dir.path());
    const Run r = runArchiver({u"x"_s, arch, u"*.ini"_s, u"*.txt"_s, u"*.db"_s, u"*.mb"_s,
                               dest + u'/', u"-o+"_s, u"-hp"_s},
                              password, dir.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.endsWith(u'\n') && r.err.count(u'\n') == 1, qPrintable(r.err));
    const QString shown = r.err.chopped(1);
    if (expect.endsWith(u'*')) {
        QVERIFY2(shown.startsWith(expect.chopped(1)), qPrintable(shown));
        const QStringList names = shown.mid(expect.size() - 1).split(u", "_s);
        QVERIFY(!names.isEmpty());
        for (const QString& n : names)
            QVERIFY2(kTopFiles.contains(n), qPrintable(n));
    } else {
        QCOMPARE(shown, expect.contains(u"%1"_s) ? expect.arg(arch) : expect);
    }
    QCOMPARE(snapshot(dir.path()), before);
}

// On a screen a person watches, as on none: the window goes when the work ends,
// and the outcome is the one line the backup window shows.
void TestArchiver::windowOnAScreenWaitsForNoClick()
{
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    if (xvfb.isEmpty())
        QSKIP("Xvfb (package xvfb) is not installed");
    QProcess screen;
    screen.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"800x600x24"_s,
                        u"-nolisten"_s, u"tcp"_s});
    QVERIFY(screen.waitForStarted());
    QByteArray display;
    while (!display.contains('\n') && screen.waitForReadyRead(30000))
        display += screen.readAllStandardOutput();
    QVERIFY2(display.contains('\n'), "Xvfb named no display");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.insert(u"DISPLAY"_s, u":"_s + QString::fromLatin1(display.trimmed()));

    QTemporaryDir box;
    const QString dest = box.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(dest));
    const Run wrong = runArchiver({u"x"_s, archive_, u"*.*"_s, dest + u'/', u"-hp"_s}, "wrong\n",
                                  box.path(), env);
    const Run made =
        runArchiver({u"a"_s, box.filePath(u"b.7z"_s), u"*.db"_s, u"-hp"_s}, "kvob\n", work_, env);
    screen.terminate();
    screen.waitForFinished();
    QCOMPARE(wrong.exitCode, 1);
    QCOMPARE(wrong.err, u"неверный пароль или архив повреждён\n"_s);
    QCOMPARE(made.exitCode, 0);
    QCOMPARE(made.out, u"архив записан: %1 (файлов: 3)\n"_s.arg(box.filePath(u"b.7z"_s)));
    QCOMPARE(made.err, QString());
}

void TestArchiver::craftedNamesWriteNothingOutside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("parent directory") << u"dotdot"_s;
    QTest::newRow("absolute name") << u"absolute"_s;
    QTest::newRow("symbolic link") << u"symlink"_s;
    QTest::newRow("file in a folder") << u"nested"_s;
}

void TestArchiver::craftedNamesWriteNothingOutside()
{
    QFETCH(QString, kind);
    QTemporaryDir box; // everything of this case lives here
    const QString src = box.filePath(u"src"_s), dest = box.filePath(u"dest"_s),
                  outside = box.filePath(u"outside"_s);
    for (const QString& d : {src, dest, outside})
        QVERIFY(QDir().mkpath(d));
    writeFile(src + u"/nomen.DB"_s, "harmless");
    writeFile(outside + u"/victim.txt"_s, "original");
    writeFile(dest + u"/strani.txt"_s, "live");
    const QString arch = box.filePath(u"evil.7z"_s);
    QStringList add{u"a"_s, u"-t7z"_s, u"-mhe=on"_s, u"-p"_s, arch};
    QString workDir = src;
    if (kind == u"dotdot"_s) {
        writeFile(outside + u"/victim.txt.new"_s, "evil");
        // -spf keeps "../outside/victim.txt" as written; renamed into place below.
        QVERIFY(QFile::rename(outside + u"/victim.txt.new"_s, box.filePath(u"victim.txt"_s)));
        add << u"-spf"_s << u"nomen.DB"_s << u"../victim.txt"_s;
    } else if (kind == u"absolute"_s) {
        writeFile(box.filePath(u"abs.txt"_s), "evil");
        add << u"-spf"_s << u"nomen.DB"_s << box.filePath(u"abs.txt"_s);
    } else if (kind == u"symlink"_s) {
        QVERIFY(QFile::link(outside + u"/victim.txt"_s, src + u"/strani.txt"_s));
        add << u"-snl"_s << u"nomen.DB"_s << u"strani.txt"_s;
    } else {
        QVERIFY(QDir().mkpath(src + u"/sub"_s));
        writeFile(src + u"/sub/strani.txt"_s, "evil");
        add << u"nomen.DB"_s << u"sub/strani.txt"_s;
    }
    const Run made = sevenZip(add, "kvob\n", workDir);
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    // The crafted entry really is in the archive.
    const Run listed = sevenZip({u"l"_s, u"-slt"_s, u"-ba"_s, arch}, "kvob\n");
    const QString crafted = kind == u"dotdot"_s     ? u"Path = ../victim.txt"_s
                            : kind == u"absolute"_s ? u"Path = "_s + box.filePath(u"abs.txt"_s)
                            : kind == u"symlink"_s  ? u"lrwx"_s
                                                    : u"Path = sub/strani.txt"_s;
    QVERIFY2(listed.out.contains(crafted), qPrintable(listed.out));

    const QMap<QString, QByteArray> before = snapshot(box.path());
    const Run r =
        runArchiver({u"x"_s, arch, u"*.*"_s, dest + u'/', u"-hp"_s}, "kvob\n", box.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(u"отвергнут"_s), qPrintable(r.err));
    QCOMPARE(snapshot(box.path()), before);
    if (kind == u"absolute"_s)
        QCOMPARE(QFileInfo::exists(box.filePath(u"abs.txt"_s)),
                 true); // only the one written by the test
}

void TestArchiver::wildcardCharactersInPaths()
{
    // 7-Zip reads "*" and "?" in names as wildcards and "*" in an output folder as
    // the archive's name: none of that may touch other files.
    QTemporaryDir box;
    const QString arch = box.filePath(u"a*?.7z"_s);
    QVERIFY(QFile::copy(archive_, arch));
    writeFile(box.filePath(u"ab1.7z"_s), "another file the wildcard would take");
    const QString dest = box.filePath(u"de*st?"_s);
    QVERIFY(QDir().mkpath(dest));
    QMap<QString, QByteArray> want = snapshot(box.path());
    const Run r =
        runArchiver({u"x"_s, arch, u"*.db"_s, dest + u'/', u"-hp"_s}, "kvob\n", box.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    for (const QString& table : {u"nomen.DB"_s, u"prihod.DB"_s, u"rashod.DB"_s})
        want[u"de*st?/"_s + table] = snapshot(work_).value(table);
    QCOMPARE(snapshot(box.path()), want);

    // And a backup into such a folder writes exactly the archive named.
    const Run b = runArchiver({u"a"_s, dest + u"/b*.7z"_s, u"*.ini"_s, u"-hp"_s}, "kvob\n", work_);
    QVERIFY2(b.exitCode == 0, qPrintable(b.err));
    QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Hidden).filter(u".7z"_s),
             QStringList{u"b*.7z"_s});
}

void TestArchiver::missingSevenZip()
{
    QTemporaryDir empty;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PATH"_s, empty.path());
    const QString arch = root_.filePath(u"never.7z"_s);
    Run r = runArchiver({u"a"_s, arch, u"*.*"_s, u"-hp"_s}, "kvob\n", work_, env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(u"7zz"_s), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(arch));

    const QMap<QString, QByteArray> before = snapshot(work_);
    r = runArchiver({u"x"_s, archive_, u"*.*"_s, work_ + u'/', u"-o+"_s, u"-hp"_s}, "kvob\n", work_,
                    env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(u"7zz"_s), qPrintable(r.err));
    QCOMPARE(snapshot(work_), before);
}

void TestArchiver::fullTarget()
{
    MERVANO_SKIP_ON_WINDOWS("a full disk is made by a file-size limit, which Windows lacks");
#ifndef _WIN32
    // A file-size limit makes every write past 64 KiB fail as on a full disk.
    const auto limited = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lim {
            64 * 1024, 64 * 1024
        };
        setrlimit(RLIMIT_FSIZE, &lim);
    };
    QTemporaryDir dir;
    writeFile(dir.filePath(u"big.db"_s), randomBytes(300000, 7));
    const QString arch = dir.filePath(u"out/full.7z"_s);
    QVERIFY(QDir().mkpath(dir.filePath(u"out"_s)));
    Run r = runArchiver({u"a"_s, arch, u"*.*"_s, u"-hp"_s}, "kvob\n", dir.path(),
                        QProcessEnvironment::systemEnvironment(), limited);
    QCOMPARE(r.exitCode, 1);
    // The limit is per file, as on a disk that holds no file that large.
    QCOMPARE(r.err.trimmed(), arch + u": файл слишком велик для этого диска"_s);
    QCOMPARE(QDir(dir.filePath(u"out"_s))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{});

    // Restoring a table that does not fit leaves the old one in place.
    QVERIFY(runArchiver({u"a"_s, arch, u"*.*"_s, u"-hp"_s}, "kvob\n", dir.path()).exitCode == 0);
    const QString dest = dir.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(dest));
    writeFile(dest + u"/big.db"_s, "live table");
    const QMap<QString, QByteArray> before = snapshot(dest);
    r = runArchiver({u"x"_s, arch, u"*.db"_s, dest + u'/', u"-o+"_s, u"-hp"_s}, "kvob\n", dest,
                    QProcessEnvironment::systemEnvironment(), limited);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err.trimmed(), dest + u": файл слишком велик для этого диска; данные не изменены"_s);
    QCOMPARE(snapshot(dest), before);
#endif
}

void TestArchiver::readOnlyTarget()
{
    // Root writes into any directory whatever its mode; /proc refuses even root.
    QTemporaryDir dir;
    QString readOnly = dir.filePath(u"ro"_s);
    MERVANO_SKIP_ON_WINDOWS("a folder's read-only flag does not stop writes on Windows");
    if (support::runningAsRoot()) {
        readOnly = u"/proc"_s;
        if (!QFileInfo(readOnly).isDir())
            QSKIP("needs /proc when running as root");
    } else {
        QVERIFY(QDir().mkpath(readOnly));
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QMap<QString, QByteArray> before = snapshot(work_);
    Run r = runArchiver({u"a"_s, readOnly + u"/1jan10.7z"_s, u"*.*"_s, u"-hp"_s}, "kvob\n", work_);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(u"не удаётся писать"_s), qPrintable(r.err));
    r = runArchiver({u"x"_s, archive_, u"*.*"_s, readOnly + u'/', u"-hp"_s}, "kvob\n", work_);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(u"не удаётся писать"_s), qPrintable(r.err));
    QCOMPARE(snapshot(work_), before);
    if (!support::runningAsRoot())
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A small archive of the given files (bare names), made by 7-Zip itself.
static QString makeArchive(const QString& dir, const QMap<QString, QByteArray>& files)
{
    const QString src = dir + u"/src"_s;
    QDir().mkpath(src);
    QStringList add{u"a"_s, u"-t7z"_s, u"-mhe=on"_s, u"-p"_s, dir + u"/a.7z"_s};
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        writeFile(src + u'/' + it.key(), it.value());
        add << it.key();
    }
    const Run made = sevenZip(add, "kvob\n", src);
    return made.exitCode == 0 ? dir + u"/a.7z"_s : QString();
}

// The three tables, each with a few rows from `seed`.
static QMap<QString, QByteArray> threeTables(quint32 seed)
{
    return {{u"nomen.DB"_s, tableBytes(u"nomen"_s, 20, seed)},
            {u"prihod.DB"_s, tableBytes(u"prihod"_s, 20, seed + 1)},
            {u"rashod.DB"_s, tableBytes(u"rashod"_s, 20, seed + 2)}};
}

static QStringList leftovers(const QString& dir)
{
    return QDir(dir)
        .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
        .filter(u".mervano"_s);
}

void TestArchiver::restoreRefusesBadTables_data()
{
    QTest::addColumn<QByteArray>("nomen");
    const QByteArray good = tableBytes(u"nomen"_s, 3000, 7);
    QByteArray damaged = good;
    for (int i = 0; i < 200; ++i) // inside the table's pages, not the header
        damaged[8192 + i] = char(0x5a);
    QTest::newRow("text") << QByteArray("just text, no table\n");
    QTest::newRow("another format") << randomBytes(20000, 9);
    QTest::newRow("another version") << tableBytes(u"nomen"_s, 10, 7, 2);
    QTest::newRow("truncated") << good.left(good.size() / 2);
    QTest::newRow("damaged pages") << damaged;
    QTest::newRow("another table") << tableBytes(u"prihod"_s, 10, 7);
}

// One bad table refuses the whole archive, names the file and leaves the data as they were.
void TestArchiver::restoreRefusesBadTables()
{
    QFETCH(QByteArray, nomen);
    QTemporaryDir box;
    const QString arch = makeArchive(box.path(), {{u"nomen.DB"_s, nomen},
                                                  {u"prihod.DB"_s, tableBytes(u"prihod"_s, 5, 1)},
                                                  {u"rashod.DB"_s, tableBytes(u"rashod"_s, 5, 2)},
                                                  {u"strani.txt"_s, "new list"}});
    QVERIFY(!arch.isEmpty());
    const QString dest = box.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(dest));
    writeFile(dest + u"/nomen.DB"_s, tableBytes(u"nomen"_s, 3, 1));
    writeFile(dest + u"/prihod.DB"_s, tableBytes(u"prihod"_s, 3, 2));
    writeFile(dest + u"/strani.txt"_s, "live list");
    const QMap<QString, QByteArray> before = snapshot(dest);
    const Run r = runArchiver({u"x"_s, arch, u"*.ini"_s, u"*.txt"_s, u"*.db"_s, u"*.mb"_s,
                               dest + u'/', u"-o+"_s, u"-hp"_s},
                              "kvob\n", box.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(u"nomen.DB"_s) && r.err.contains(u"отвергнут"_s), qPrintable(r.err));
    QCOMPARE(snapshot(dest), before);
}

void TestArchiver::caseVariantTableNames()
{
    QTemporaryDir box;
    const QByteArray fresh = tableBytes(u"nomen"_s, 50, 11);
    const QMap<QString, QByteArray> others = {{u"prihod.DB"_s, tableBytes(u"prihod"_s, 5, 12)},
                                              {u"Rashod.db"_s, tableBytes(u"rashod"_s, 5, 13)}};
    QMap<QString, QByteArray> files = others;
    files[u"NOMEN.DB"_s] = fresh;
    const QString arch = makeArchive(box.path(), files);
    QVERIFY(!arch.isEmpty());
    const QString dest = box.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(dest));
    writeFile(dest + u"/nomen.DB"_s, tableBytes(u"nomen"_s, 3, 1));
    Run r = runArchiver({u"x"_s, arch, u"*.db"_s, dest + u'/', u"-o+"_s, u"-hp"_s}, "kvob\n",
                        box.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Restored under the tables' own names: the program reads exactly those files.
    const QMap<QString, QByteArray> restored{{u"nomen.DB"_s, fresh},
                                             {u"prihod.DB"_s, others[u"prihod.DB"_s]},
                                             {u"rashod.DB"_s, others[u"Rashod.db"_s]}};
    QCOMPARE(snapshot(dest), restored);

    // Two files for one table: which one is meant cannot be told.
    QTemporaryDir box2;
    files[u"nomen.DB"_s] = tableBytes(u"nomen"_s, 5, 12);
    const QString both = makeArchive(box2.path(), files);
    QVERIFY(!both.isEmpty());
    r = runArchiver({u"x"_s, both, u"*.db"_s, dest + u'/', u"-o+"_s, u"-hp"_s}, "kvob\n",
                    box2.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(u"nomen.DB"_s), qPrintable(r.err));
    QCOMPARE(snapshot(dest), restored);
}

void TestArchiver::restoreTakesTheTablesTogether_data()
{
    QTest::addColumn<QStringList>("there"); // the tables the destination holds
    QTest::addColumn<bool>("taken");
    QTest::newRow("working directory")
        << QStringList{u"nomen.DB"_s, u"prihod.DB"_s, u"rashod.DB"_s} << false;
    QTest::newRow("a directory with one table") << QStringList{u"rashod.DB"_s} << false;
    QTest::newRow("new directory") << QStringList{} << true;
}

// An archive without all the tables: a directory that has tables keeps them all,
// a new one takes what there is and is warned.
void TestArchiver::restoreTakesTheTablesTogether()
{
    QFETCH(QStringList, there);
    QFETCH(bool, taken);
    QTemporaryDir box;
    QMap<QString, QByteArray> files = threeTables(41);
    files.remove(u"rashod.DB"_s);
    files[u"strani.txt"_s] = "new list";
    const QString arch = makeArchive(box.path(), files);
    QVERIFY(!arch.isEmpty());
    const QString dest = box.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(dest));
    const QMap<QString, QByteArray> live = threeTables(1);
    for (const QString& t : there)
        writeFile(dest + u'/' + t, live[t]);
    writeFile(dest + u"/strani.txt"_s, "live list");
    const QMap<QString, QByteArray> before = snapshot(dest);
    const Run r = runArchiver({u"x"_s, arch, u"*.ini"_s, u"*.txt"_s, u"*.db"_s, u"*.mb"_s,
                               dest + u'/', u"-o+"_s, u"-hp"_s},
                              "kvob\n", box.path());
    const QString said = r.out + r.err;
    QVERIFY2(said.contains(u"нет таблицы rashod.DB"_s) || said.contains(u"нет таблиц rashod.DB"_s),
             qPrintable(said));
    if (!taken) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"отвергнут"_s) && r.err.contains(u"данные не изменены"_s),
                 qPrintable(r.err));
        QCOMPARE(snapshot(dest), before);
        return;
    }
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(u"не запустится"_s), qPrintable(r.out));
    QCOMPARE(snapshot(dest), files);
}

// A line of 7-Zip's listing lost to a failed write must not leave its file out
// of the restore: the restore takes every file or none.
void TestArchiver::shortenedListingChangesNothing()
{
    const QString strace = QStandardPaths::findExecutable(u"strace"_s);
    QVERIFY2(!strace.isEmpty(), "strace is needed");
    QMap<QString, QByteArray> live = threeTables(51);
    live[u"strani.txt"_s] = "live list";
    const QMap<QString, QByteArray> work = snapshot(work_);
    QMap<QString, QByteArray> fresh;
    for (const QString& n : kTopFiles)
        if (n != u"README"_s)
            fresh[n] = work[n];
    int refused = 0;
    for (int n = 1; n <= 4; ++n) {
        QTemporaryDir box;
        const QString dest = box.filePath(u"work"_s);
        QVERIFY(QDir().mkpath(dest));
        for (auto it = live.cbegin(); it != live.cend(); ++it)
            writeFile(dest + u'/' + it.key(), it.value());
        const Run r =
            run(strace,
                {u"-f"_s, u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"-e"_s,
                 u"inject=write:error=EIO:when=%1"_s.arg(n), archiverPath(), u"x"_s, archive_,
                 u"*.ini"_s, u"*.txt"_s, u"*.db"_s, u"*.mb"_s, dest + u'/', u"-o+"_s, u"-hp"_s},
                "kvob\n", box.path());
        const QMap<QString, QByteArray> now = snapshot(dest);
        if (r.exitCode == 0) {
            QCOMPARE(now, fresh);
            continue;
        }
        QCOMPARE(now, live);
        if (r.err.contains(u"перечислил не все файлы"_s))
            ++refused;
    }
    QVERIFY(refused > 0); // the lost line was one of the listing's
}

// Another copy of the program holds the directory: nothing there is touched. The
// program's own backup window hands its lock to the archiver it starts.
void TestArchiver::restoreWaitsForTheDirectoryLock()
{
    QTemporaryDir box;
    const QMap<QString, QByteArray> fresh = threeTables(21);
    const QString arch = makeArchive(box.path(), fresh);
    const QString dest = box.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(dest));
    const QByteArray live = tableBytes(u"nomen"_s, 3, 1);
    writeFile(dest + u"/nomen.DB"_s, live);
    const QStringList args{u"x"_s, arch, u"*.db"_s, dest + u'/', u"-o+"_s, u"-hp"_s};

    QCOMPARE(proc::lockDataDirectory(dest), QString());
    Run r = runArchiver(args, "kvob\n", box.path());
    QCOMPARE(r.exitCode, 1);
    // What to do is to restore again, not to start the program again.
    QCOMPARE(r.err, u"директория «%1» открыта другой копией программы: закройте её и повторите "
                    "восстановление; данные не изменены\n"_s.arg(dest));
    QCOMPARE(snapshot(dest), (QMap<QString, QByteArray>{{u"nomen.DB"_s, live}}));

    {
        const proc::LockHandOff handOff(dest);
        r = runArchiver(args, "kvob\n", box.path());
    }
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(snapshot(dest), fresh);
}

// What a killed backup or restore left goes with the next one; a folder that a
// running job holds stays.
void TestArchiver::leftoversOfKilledJobsGo()
{
    QTemporaryDir box;
    const QString arch = makeArchive(box.path(), {{u"nomen.DB"_s, tableBytes(u"nomen"_s, 5, 31)}});
    const QString dest = box.filePath(u"work"_s);
    for (const QString& d : {u"/.mervano-restore-dead"_s, u"/.mervano-archive-dead"_s,
                             u"/.mervano-archive-busy"_s})
        QVERIFY(QDir().mkpath(dest + d));
    writeFile(dest + u"/.mervano-restore-dead/nomen.DB"_s, "half extracted");
    writeFile(dest + u"/.mervano-archive-dead/b.7z"_s, "half written");
    const proc::FolderHold busy(dest + u"/.mervano-archive-busy"_s);

    Run r = runArchiver({u"x"_s, arch, u"*.db"_s, dest + u'/', u"-o+"_s, u"-hp"_s}, "kvob\n",
                        box.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Said, since it was a restore cut off.
    QVERIFY2(r.out.contains(u"прервано до замены"_s), qPrintable(r.out));
    QCOMPARE(leftovers(dest),
             (QStringList{u".mervano-archive-busy"_s, u".mervano-archive-dead"_s}));

    r = runArchiver({u"a"_s, dest + u"/b.7z"_s, u"*.db"_s, u"-hp"_s}, "kvob\n", dest);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(leftovers(dest), QStringList{u".mervano-archive-busy"_s});
}

QTEST_GUILESS_MAIN(TestArchiver)
#include "test_archiver.moc"
