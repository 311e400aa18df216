// The system calls behind the process layer, as both systems must answer them. The
// paths carry Cyrillic letters and a space, as a firm's folders do.
#include "platform/process/os.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Wine keeps no DACL of a file: it maps one onto the Unix mode bits and makes up a
// DACL from them, so who may open a file cannot be seen under it.
bool aclsKept()
{
#ifdef _WIN32
    // Wine's ntdll.dll exports wine_get_version and the one of Windows does not, so a null address
    // here means real Windows.
    return !GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
#else
    return true;
#endif
}

// True only when the file opened and write() took all the bytes; a failed write gives -1, which
// equals no size. The QFile closes on return, so the bytes are out of its buffer before a caller
// looks at the file by name.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the marker text, so a comparison tells a missing file from an
// empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

} // namespace

// The cases work on real files under base_. Where a call must be refused, errno is compared right
// after it, since a system call in between could overwrite the value.
class TestOs : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and before each data row, so the six rows of the
    // moves test never meet each other's files.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>(); // each case in a folder of its own
        QVERIFY(dir_->isValid());
        base_ = QDir(dir_->path()).filePath(u"Склад данные"_s);
        QVERIFY(QDir().mkpath(base_));
    }
    void privateFilesAndFoldersAreTheUsersAlone();
    void movesReplaceOrRefuseAsAsked_data();
    void movesReplaceOrRefuseAsAsked();
    void wholeFileWriteKeepsOldBytesUntilDone();
    void fileLocksExcludeOtherHandles();
    void heldFolderCannotBeClaimed();
    void pathsAndProcessesAreTold();

private:
    QString at(const QString& name) const { return QDir(base_).filePath(name); }
    // Owns the folder on disk: dropping or replacing the pointer deletes it with its content.
    std::unique_ptr<QTemporaryDir> dir_;
    QString base_;
};

void TestOs::privateFilesAndFoldersAreTheUsersAlone()
{
    const QString folder = at(u"личная папка"_s);
    const QString file = at(u"пароли.txt"_s);
    const QString plain = at(u"обычный файл"_s);
    // Each call is made twice, and the second must fail with EEXIST: a name that is already taken
    // is refused, not adopted with whatever rights it has.
    QVERIFY(proc::os::makePrivateFolder(folder));
    QVERIFY(!proc::os::makePrivateFolder(folder));
    QCOMPARE(errno, EEXIST);
    QVERIFY(proc::os::createPrivateFile(file));
    QVERIFY(!proc::os::createPrivateFile(file));
    QCOMPARE(errno, EEXIST);
    QVERIFY(proc::os::createNewFile(plain));
    QVERIFY(!proc::os::createNewFile(plain));
    QCOMPARE(errno, EEXIST);
    QVERIFY(proc::os::isOwnFolder(folder));
    QVERIFY(!proc::os::isOwnFolder(plain));
    QVERIFY(proc::os::ownedByUser(plain));

    // A file made the ordinary way is readable by others until restricted.
    QFile::setPermissions(plain, QFile::permissions(plain) | QFile::ReadOther | QFile::ReadGroup);
    // Read before restrictToOwner() changes the rights, but checked only after the skip, since the
    // answer means nothing under Wine. The restricting call itself must succeed there too.
    const bool plainWasOpen = !proc::os::isOwnerOnly(plain);
    QVERIFY(proc::os::restrictToOwner(plain));
    if (!aclsKept())
        QSKIP("Wine keeps no DACL: the calls succeed, their effect cannot be seen");
    QVERIFY(plainWasOpen);
    // folder and file pass because of the way they were made, plain only because restrictToOwner()
    // was called on it.
    for (const QString& own : {folder, file, plain})
        QVERIFY2(proc::os::isOwnerOnly(own), qPrintable(own));
    // A path that is not there must give no: rights that cannot be read do not count as private.
    QVERIFY(!proc::os::isOwnerOnly(at(u"нет такого"_s)));
}

void TestOs::movesReplaceOrRefuseAsAsked_data()
{
    // atTarget is what the target name must hold afterwards, sourceLeft whether the source name
    // still exists. A refused move changes neither name. A successful link keeps both, which is
    // why its row expects ok and sourceLeft together, while a successful replace or rename leaves
    // the target alone.
    QTest::addColumn<int>("move"); // 0 replaceFile, 1 hardLink, 2 renameNoReplace
    QTest::addColumn<bool>("targetThere");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("atTarget");
    QTest::addColumn<bool>("sourceLeft");
    QTest::newRow("replace over a file") << 0 << true << true << QByteArray("новое") << false;
    QTest::newRow("replace into a free name") << 0 << false << true << QByteArray("новое") << false;
    QTest::newRow("link refuses a file") << 1 << true << false << QByteArray("старое") << true;
    QTest::newRow("link to a free name") << 1 << false << true << QByteArray("новое") << true;
    QTest::newRow("rename refuses a file") << 2 << true << false << QByteArray("старое") << true;
    QTest::newRow("rename to a free name") << 2 << false << true << QByteArray("новое") << false;
}

void TestOs::movesReplaceOrRefuseAsAsked()
{
    QFETCH(int, move);
    QFETCH(bool, targetThere);
    QFETCH(bool, ok);
    QFETCH(QByteArray, atTarget);
    QFETCH(bool, sourceLeft);
    const QString from = at(u"новая таблица.DB"_s);
    const QString to = at(u"таблица.DB"_s);
    QVERIFY(writeFile(from, "новое"));
    if (targetThere)
        QVERIFY(writeFile(to, "старое"));
    // The id is taken from the source before the move, because the source name may be gone
    // afterwards. A rename or a link keeps it; a copy would be a new file with another id.
    quint64 idBefore = 0, idAfter = 0;
    qint64 size = 0, mtime = 0;
    QVERIFY(proc::os::fileStamp(from, &idBefore, &size, &mtime));
    // The size counts UTF-8 bytes, not letters: the five letters written here make 10.
    QCOMPARE(size, qint64(QByteArray("новое").size()));

    const bool done = move == 0   ? proc::os::replaceFile(from, to)
                      : move == 1 ? proc::os::hardLink(from, to)
                                  : proc::os::renameNoReplace(from, to);
    QCOMPARE(done, ok);
    if (!ok)
        QCOMPARE(errno, EEXIST);
    QCOMPARE(readFile(to), atTarget);
    QCOMPARE(proc::os::exists(from), sourceLeft);
    if (ok) {
        // The name now holds the same file, not a copy of it.
        QVERIFY(proc::os::fileStamp(to, &idAfter, &size, &mtime));
        QCOMPARE(idAfter, idBefore);
        // The two strings differ by "./" and still name one file, so comparing path texts would
        // not do.
        QCOMPARE(proc::os::sameFile(QDir(base_).filePath(u"./таблица.DB"_s), to), true);
    }
    // syncPath() has to take a folder as well as a file: on Unix a new name lasts through a power
    // cut only once the folder that holds it is synced.
    QVERIFY(proc::os::syncPath(to));
    QVERIFY(proc::os::syncPath(base_));
    // In all six rows the target exists by now, moved, linked or left as it was, so the first
    // removal must succeed and the second find nothing.
    QVERIFY(proc::os::removeFile(to));
    QVERIFY(!proc::os::removeFile(to));
    QCOMPARE(errno, ENOENT);
}

void TestOs::wholeFileWriteKeepsOldBytesUntilDone()
{
    const QString file = at(u"offices.txt"_s);
    // Starts as true, so the check after the first write proves that the call clears the flag and
    // does not just leave the caller's value.
    bool protectedFile = true;
    QCOMPARE(proc::os::writeWholeFile(file, "Склад\r\n", &protectedFile), 0);
    QVERIFY(!protectedFile);
    QCOMPARE(readFile(file), QByteArray("Склад\r\n"));
    QCOMPARE(proc::os::writeWholeFile(file, "Отдел 1\r\nОтдел 2\r\n", &protectedFile), 0);
    QCOMPARE(readFile(file), QByteArray("Отдел 1\r\nОтдел 2\r\n"));

    // A file protected against writing stays as it is, and nothing is left beside it.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadUser));
    // The result is 0 here too. Protection is told through the flag alone, so a caller that looks
    // only at the result would take the unwritten file for saved.
    QCOMPARE(proc::os::writeWholeFile(file, "чужое", &protectedFile), 0);
    QVERIFY(protectedFile);
    QCOMPARE(readFile(file), QByteArray("Отдел 1\r\nОтдел 2\r\n"));
    // Hidden files are listed as well, so a temporary file under a dotted name would show up.
    QCOMPARE(QDir(base_).entryList(QDir::Files | QDir::Hidden), QStringList{u"offices.txt"_s});
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));

    // A folder that does not exist is an error, not a protected file.
    QCOMPARE(proc::os::writeWholeFile(at(u"нет/offices.txt"_s), "x", &protectedFile), ENOENT);
    // The flag was true after the refused write above, so the failing call must have cleared it as
    // well.
    QVERIFY(!protectedFile);
}

void TestOs::fileLocksExcludeOtherHandles()
{
    const QString file = at(u"nomen.DB.lck"_s);
    // Two opens of one file inside one process. They must exclude each other as two processes
    // would, so the lock has to belong to the open handle and not to the process.
    const proc::os::Handle a = proc::os::openLockFile(file);
    const proc::os::Handle b = proc::os::openLockFile(file);
    QVERIFY(a != proc::os::kNoHandle && b != proc::os::kNoHandle);
    QVERIFY(QFile::exists(file));
    // The second argument is true for an exclusive lock and false for a shared one. While a holds
    // the exclusive lock, b gets neither kind.
    QVERIFY(proc::os::tryLock(a, true));
    QVERIFY(!proc::os::tryLock(b, true));
    QCOMPARE(errno, EWOULDBLOCK);
    QVERIFY(!proc::os::tryLock(b, false));
    proc::os::closeHandle(a); // closing lets go
    QVERIFY(proc::os::tryLock(b, false));
    const proc::os::Handle c = proc::os::openLockFile(file);
    QVERIFY(proc::os::tryLock(c, false)); // shared with shared
    const proc::os::Handle d = proc::os::openLockFile(file);
    // b and c both hold shared locks now, which is enough to refuse d an exclusive one.
    QVERIFY(!proc::os::tryLock(d, true));
    for (proc::os::Handle h : {b, c, d})
        proc::os::closeHandle(h);
}

void TestOs::heldFolderCannotBeClaimed()
{
    const QString work = at(u".mervano-restore-1"_s);
    QVERIFY(QDir().mkpath(work));
    const proc::os::Handle hold = proc::os::holdFolder(work);
    QVERIFY(hold != proc::os::kNoHandle);
    QCOMPARE(proc::os::claimFolder(work), proc::os::kNoHandle);
    // The holder itself may clear its folder away when its job is done.
    QVERIFY(writeFile(QDir(work).filePath(u"nomen.DB"_s), "x"));
    // hold is still open here, so it must not keep the folder from being deleted. On Windows a
    // deleted folder's name can linger until its last handle closes, so exists() is asked only
    // after closeHandle().
    QVERIFY(QDir(work).removeRecursively());
    proc::os::closeHandle(hold);
    QVERIFY(!proc::os::exists(work));

    // The same name again, now with no holder: this time the claim must succeed, which shows that
    // the refusal above came from hold.
    QVERIFY(QDir().mkpath(work));
    const proc::os::Handle claim = proc::os::claimFolder(work);
    QVERIFY(claim != proc::os::kNoHandle);
    proc::os::closeHandle(claim);
    QCOMPARE(proc::os::claimFolder(at(u"нет такой"_s)), proc::os::kNoHandle);
}

void TestOs::pathsAndProcessesAreTold()
{
    const QString file = at(u"prihod.DB"_s);
    QVERIFY(writeFile(file, QByteArray(1000, 'x')));
    // One result carries three answers: the size of a plain file, -2 for something that is there
    // but is a folder, -1 for nothing there. Callers must test for a negative value before using
    // it as a size.
    QCOMPARE(proc::os::plainFileSize(file), qint64(1000));
    QCOMPARE(proc::os::plainFileSize(base_), qint64(-2));
    QCOMPARE(proc::os::plainFileSize(at(u"нет"_s)), qint64(-1));
    QVERIFY(proc::os::sameFile(base_, QDir(base_).filePath(u"../Склад данные"_s)));
    QVERIFY(!proc::os::sameFile(base_, file));

    // Both variables start with the value that would fail the checks, so diskState() has to fill
    // them in.
    bool readOnly = true;
    quint64 free = 0;
    QVERIFY(proc::os::diskState(base_, &readOnly, &free));
    QVERIFY(!readOnly);
    QVERIFY(free > 0);
    QVERIFY(!proc::os::diskState(at(u"нет"_s), &readOnly, &free));

    QVERIFY(proc::os::processRunning(QCoreApplication::applicationPid()));
    // A child that has ended and been waited for no longer runs.
    QProcess child;
    // With -functions a QtTest program prints the names of its tests and exits, so this binary can
    // serve as a short-lived child without running the tests again.
    child.start(QCoreApplication::applicationFilePath(), {u"-functions"_s});
    QVERIFY(child.waitForStarted());
    // Read before the wait, because QProcess gives 0 as the id once the child has ended.
    const qint64 pid = child.processId();
    QVERIFY(child.waitForFinished());
    QVERIFY(!proc::os::processRunning(pid));
    QVERIFY(!proc::os::userTag().isEmpty());
}

QTEST_GUILESS_MAIN(TestOs)
#include "test_os.moc"
