// The table engine on a fresh data directory per test: cursors, queries, locks,
// closing and the messages of what goes wrong.
#include "support/datadir.h"

#include "platform/db/query.h"
#include "platform/db/database.h"
#include "platform/db/table.h"
#include "platform/process/os.h"
#include "support/host.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <functional>


using db::Database;
using db::FieldType;
using db::Query;
using db::Table;

// Drives the table engine through its public classes, Table, Query, Statement and Transaction, and
// checks what they leave in the files as well as what they report. init() builds new tables in a
// new temporary directory and points the engine there; cleanup() closes everything, so a test
// starts from empty tables and Ids that begin at 1. The tests share one Database instance, so a
// setting changed on it outlives the test unless it is put back. Writes are confirmed through
// rawCount(), which reads past the engine's own cursors and sees only committed rows. Tests that
// damage, replace or lock table files skip themselves when the data lives on a server.
class TestEngine : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;

    // Needs dir_, so it may be called only once init() has made the directory.
    QString path(const QString& f) const { return QDir(dir_->path()).filePath(f); }

    // What another connection sees: proves that a write reached the file (the
    // server).
    static qint64 rawCount(const QString& file, const QString& sql)
    {
        // A numeric result arrives as a double. Any other type gives -1, which no real count can
        // equal, so a failed read cannot pass for an empty table.
        const QVariant v = support::readFromFile(file, sql);
        return v.typeId() == QMetaType::Double ? qint64(v.toDouble()) : -1;
    }

private slots:
    // A skip raised in initTestCase() skips the whole class, so the tests below need no check of
    // their own for a reachable server.
    void initTestCase() { SUPPORT_SKIP_WITHOUT_SERVER(); }
    void init();
    void cleanup();
    void fieldsInOrder();
    void storingCutsAndEmpties();
    void idsAreNeverReused();
    void cursorNavigationAndStates();
    void cancelAndDelete();
    void settingFromText();
    void queryReadsLazilyAndWritesCommitAtOnce();
    void exclusiveTableRefusedWhileLocked();
    void closeAllLetsGoAndReopens();
    void packKeepsFieldsDropsFreePages();
    void badTables_data();
    void badTables();
    void readOnlyDirectory();
    void transactionIsAllOrNothing();
    void statementBindsStepsAndLetsGo();
    void transactionJoinsAndBatches();
    void damagedTableNamedAndNeverWritten();
    void indexOutOfStepIsRebuilt();
};

// Qt Test runs this before each test function and before each data row, so the four rows of
// badTables() each damage a new set of files.
void TestEngine::init()
{
    support::pinRussianLocale();
    // Replacing the pointer deletes the previous test's directory, whose files cleanup() has
    // already closed.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // makeTables() returns the text of what went wrong; an empty string means success. The tables
    // must exist before the engine is pointed at the directory.
    QCOMPARE(support::makeTables(dir_->path()), QString());
    support::useDirectory(dir_->path());
}

// Qt Test also calls this after a failed test, so the closing and the permissions do not depend on
// a test reaching its last line.
void TestEngine::cleanup()
{
    Database::instance().closeAll();
    // readOnlyDirectory() takes the write permission away. Without it the directory's entries
    // could not be deleted when dir_ is replaced.
    QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Turns each table's fields into one line of text, so that a changed name, type, size or order
// shows up in a single comparison.
void TestEngine::fieldsInOrder()
{
    auto describe = [](const QString& table) {
        QStringList out;
        for (const auto& f : Database::instance().fields(table)) {
            // Indexed by the numeric value of the field's type, so the names must stand in the
            // order of FieldType's values. A string field of size 50 prints as "string50"; a size
            // of 0 prints nothing after the type.
            const char* kinds[] = {"int", "auto", "string", "float", "date", "memo"};
            out << f.name + ":" + kinds[int(f.type)] + (f.size ? QString::number(f.size) : QString());
        }
        return out.join(' ');
    };
    QCOMPARE(describe("nomen"), QString("Id:auto Artikul:string50 Name:string150 Strana:string20 Min_ost:float "
                                        "Ostatok:float Notes:memo Typ:string20 Pg:string50"));
    QCOMPARE(describe("prihod"), QString("Id:auto Nomen_id:int DayPR:date Kolvo:float Ot:string10 Notes:memo"));
    QCOMPARE(describe("rashod"), QString("Id:auto Nomen_id:int Typ:string10 DayR:date Kolvo:float ZakazN:string10 "
                                         "Office:string15 Otchet:string10 Notes:memo"));
}

// Checks the value both in the cursor after post() and in the stored row, since cutting only one
// of them would leave the two apart.
void TestEngine::storingCutsAndEmpties()
{
    Table t("nomen", false);
    t.open();
    t.append();
    // The limit counts characters, not bytes: 160 letters of two UTF-8 bytes each are cut to 150
    // letters, not to 75.
    t.setString("Name", QString(160, QChar(0x0416))); // Ж
    // Field names match in any letter case, and an empty text is stored as null rather than as an
    // empty string.
    t.setString("artikul", "");
    t.setString("Notes", QString(5000, 'n'));
    t.post();
    QCOMPARE(t.asString("Name").size(), 150);
    QVERIFY(t.isNull("Artikul"));
    QCOMPARE(t.asString("Notes").size(), 5000); // memo has no size
    QCOMPARE(rawCount(path("nomen.DB"), "select count(*) from nomen where Artikul is null and length(Name)=150"),
             qint64(1));
}

// Deletes the row with the highest Id, the one case where taking the largest Id plus one would
// hand out a used number: after 1, 2, 3 and the removal of 3, the next Id must be 4, not 3 again.
void TestEngine::idsAreNeverReused()
{
    Table t("prihod", false);
    t.open();
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i) {
        t.append();
        t.setFloat("Kolvo", i);
        t.post();
        // post() leaves the cursor on the new row, so the Id given to it can be read at once.
        ids << t.asInteger("Id");
    }
    QCOMPARE(ids, (QList<qint64>{1, 2, 3}));
    QVERIFY(t.locate(3));
    t.deleteRecord();
    t.append();
    t.post();
    QCOMPARE(t.asInteger("Id"), qint64(4));
}

// Walks three rows, "a", "b" and "c" with Ids 1 to 3, and checks the cursor at both ends and the
// state after each kind of step.
void TestEngine::cursorNavigationAndStates()
{
    Table t("nomen", false);
    int scrolls = 0;
    // Connected before open(), so that scrolls caused by opening are counted too.
    connect(&t, &Table::afterScroll, this, [&] { ++scrolls; });
    t.open();
    QVERIFY(t.isEmpty());
    // With no rows the cursor is at both ends at once; loops that test either flag then stop
    // before their first step.
    QVERIFY(t.eof() && t.bof());
    for (const char* a : {"a", "b", "c"}) {
        t.append();
        QCOMPARE(t.state(), Table::State::Insert);
        t.setString("Artikul", a);
        t.post();
        QCOMPARE(t.state(), Table::State::Browse);
    }
    t.first();
    QCOMPARE(t.asString("Artikul"), QString("a"));
    QVERIFY(t.bof());
    t.next();
    t.next();
    QCOMPARE(t.asString("Artikul"), QString("c"));
    // Standing on the last row is not yet eof. Only a next() that finds no further row sets it,
    // which is what lets a loop of the form "until eof, next" handle the last row.
    QVERIFY(!t.eof());
    t.next(); // past the last: eof, still on it
    QVERIFY(t.eof());
    QCOMPARE(t.asString("Artikul"), QString("c"));
    // The cursor never left "c" when eof was set, so one step back gives "b" and not "c".
    t.prior();
    QCOMPARE(t.asString("Artikul"), QString("b"));
    QVERIFY(!t.locate(42));
    QCOMPARE(t.asString("Artikul"), QString("b")); // a failed locate does not move
    QVERIFY(t.locate(1));
    t.edit();
    QCOMPARE(t.state(), Table::State::Edit);
    t.setString("artikul", "A2");
    // Callers rely on this: leaving an edited row stores it without an explicit post(), and the
    // next lines check the state and the file.
    t.next(); // moving posts the pending change
    QCOMPARE(t.state(), Table::State::Browse);
    QCOMPARE(rawCount(path("nomen.DB"), "select count(*) from nomen where Artikul='A2'"), qint64(1));
    // A lower bound only, so an extra scroll signal does not fail the test, while lost ones do.
    QVERIFY(scrolls >= 8);
    QCOMPARE(t.recordCount(), qint64(3));
    // Outside Insert and Edit a field cannot be set; the engine throws instead of starting an edit
    // by itself.
    bool refused = false;
    try {
        t.setString("Name", "x"); // browse state
    } catch (const db::Error&) {
        refused = true;
    }
    QVERIFY(refused);
}

// cancel() has two meanings by state: in Insert it drops the new row, in Edit it brings back the
// stored values. Both are checked against the same surviving row.
void TestEngine::cancelAndDelete()
{
    Table t("rashod", false);
    t.open();
    t.append();
    t.setString("Office", "Бухгалтерия");
    t.post();
    t.append();
    t.setString("Office", "Склад");
    t.cancel(); // the appended record disappears, the cursor returns
    QCOMPARE(t.recordCount(), qint64(1));
    QCOMPARE(t.asString("Office"), QString("Бухгалтерия"));
    t.edit();
    t.setString("Office", "другой");
    t.cancel();
    QCOMPARE(t.asString("Office"), QString("Бухгалтерия"));
    // Deleting the only row leaves a valid, empty cursor, and the deletion is in the file without
    // any post().
    t.deleteRecord();
    QVERIFY(t.isEmpty());
    QCOMPARE(rawCount(path("rashod.DB"), "select count(*) from rashod"), qint64(0));
}

// Text goes in by the rules of the locale pinned in init() and comes out in one fixed form:
// "5.8.2003" is read as 5 August and shown as "05.08.2003".
void TestEngine::settingFromText()
{
    Table t("prihod", false);
    t.open();
    t.append();
    t.setString("Kolvo", "2,5");      // the locale's decimal comma
    t.setString("DayPR", "5.8.2003"); // day first
    t.setString("Nomen_id", "12");
    t.post();
    QCOMPARE(t.asFloat("Kolvo"), 2.5);
    QCOMPARE(t.asString("Kolvo"), QString("2,5"));
    QCOMPARE(t.asDate("DayPR"), QDate(2003, 8, 5));
    QCOMPARE(t.asString("DayPR"), QString("05.08.2003"));
    // The stored value matches the year-first form, so what the user typed does not decide how
    // dates compare in SQL.
    QCOMPARE(rawCount(path("prihod.DB"), "select count(*) from prihod where DayPR='2003-08-05'"), qint64(1));
    t.edit();
    // One bad text per type: no number at all, a day that does not exist, and a fraction for a
    // whole-number field. The message must name both the field and the text. A refused text leaves
    // the record in Edit, so the loop goes on without a new edit().
    for (const auto& [field, text] : {std::pair{"Kolvo", "abc"}, {"DayPR", "31.2.2003"}, {"Nomen_id", "1,5"}}) {
        bool refused = false;
        try {
            t.setString(field, text);
        } catch (const db::Error& e) {
            refused = e.message().contains(text) && e.message().contains(field);
        }
        QVERIFY2(refused, field);
    }
    t.setString("Kolvo", ""); // empty text is an empty field
    QVERIFY(t.isNull("Kolvo"));
    bool readOnly = false;
    try {
        // The record is still in Edit here, so this refusal comes from the field being automatic
        // and not from the state.
        t.setInteger("Id", 5);
    } catch (const db::Error&) {
        readOnly = true;
    }
    QVERIFY(readOnly);
}

// Kolvo equals Id in the prepared rows, so in descending order row r holds Id 3000 - r: row 0 is
// 3000, row 5 is 2995 and row 2999 is 1.
void TestEngine::queryReadsLazilyAndWritesCommitAtOnce()
{
    // One transaction around all the inserts spares a commit for each of the 3000 rows.
    QStringList rows = {"BEGIN"};
    for (int i = 1; i <= 3000; ++i)
        rows << QStringLiteral("INSERT INTO prihod (Nomen_id, DayPR, Kolvo) VALUES (%1, '2003-08-01', %1)").arg(i);
    rows << "COMMIT";
    // The rows are written through another connection, so the engine first lets go of its files.
    Database::instance().closeAll();
    support::mustExec(path("prihod.DB"), rows);

    Query q;
    q.setSql({"select * from prihod order by Kolvo desc"});
    q.open();
    QCOMPARE(q.asInteger("Id"), qint64(3000));
    QCOMPARE(q.recordCount(), 3000);
    // random access far ahead and back
    QCOMPARE(q.valueAt(2999, 0).toLongLong(), qint64(1));
    QCOMPARE(q.valueAt(5, 0).toLongLong(), qint64(2995));

    // a write while the list is half read commits at once
    Table t("prihod", false);
    t.open();
    t.append();
    // The value -1 sorts behind all 3000 rows, so the new row cannot shift the positions checked
    // below, whether or not the open list sees it.
    t.setFloat("Kolvo", -1);
    t.post();
    QCOMPARE(rawCount(path("prihod.DB"), "select count(*) from prihod"), qint64(3001));

    // walking the list to the end still gives every row once, in order
    qint64 expect = 3000, walked = 0;
    bool ordered = true;
    for (q.first(); !q.eof(); q.next()) {
        ordered = ordered && (q.asInteger("Id") == expect--);
        ++walked;
        // The write falls in the middle of the walk on purpose: a cursor that restarted or skipped
        // after a commit would break the countdown in expect.
        if (walked == 1000) { // and again a write in the middle of the walk
            t.append();
            t.post();
        }
        // The rows added meanwhile may or may not appear at the end of the list, so the walk stops
        // after the 3000 that were there when the query opened.
        if (walked == 3000)
            break;
    }
    QVERIFY(ordered);
    QCOMPARE(walked, qint64(3000));
    // A position past the end is reported by the return value, not by an exception.
    QVERIFY(!q.moveTo(100000));
}

void TestEngine::exclusiveTableRefusedWhileLocked()
{
    if (support::onServer())
        QSKIP("on a server there are no table files: the lock beside a table file");
    // Another process holding the table: its lock is the one beside the file.
    const QString lock = path("nomen.DB.lck");
    // The handle is opened in this same process, and the table is refused all the same: the lock
    // belongs to the handle, so a second holder need not be a second process.
    const proc::os::Handle fd = proc::os::openLockFile(lock);
    QVERIFY(fd != proc::os::kNoHandle);
    QVERIFY(proc::os::tryLock(fd, true));
    Table t("nomen", true);
    QString message;
    try {
        t.open();
    } catch (const db::Error& e) {
        message = e.message();
    }
    // The message must name the file, since that is what tells the user which table is held.
    QVERIFY2(message.contains("nomen.DB"), qPrintable(message));
    QVERIFY(!t.isOpen());
    Table shared("rashod", false); // the issue table stays shared
    shared.open();
    QVERIFY(shared.isOpen());
    // Closing the handle gives up the lock. The same Table object then opens, which shows that a
    // failed open() leaves it fit for another try.
    proc::os::closeHandle(fd);
    t.open();
    QVERIFY(t.isOpen());

    // And between two real processes: a child tries to take the lock we hold now.
    QProcess child;
    // With -n the tool gives up at once with a non-zero code if the lock is held; if it got the
    // lock it would run "true" and return 0.
    child.start("flock", {"-n", lock, "true"});
    // Where the flock program cannot be started, this part is passed over and the test still
    // counts.
    if (child.waitForStarted(3000)) {
        child.waitForFinished(5000);
        QVERIFY(child.exitCode() != 0);
    }
}

// closeAll() closes tables and queries that callers still hold. The objects stay usable: each
// opens again on request, here on a file that was replaced in between.
void TestEngine::closeAllLetsGoAndReopens()
{
    if (support::onServer())
        QSKIP("on a server there are no table files: table files replaced while closed");
    Table t("nomen", true);
    t.open();
    t.append();
    t.post();
    Query q;
    q.setSql({"select * from nomen"});
    q.open();
    QVERIFY(q.isActive());
    Database::instance().closeAll();
    QVERIFY(!t.isOpen());
    QVERIFY(!q.isActive());
    QVERIFY(!Database::instance().isOpen());
    // no journal is left and the files may be replaced while closed
    QVERIFY(QDir(dir_->path()).entryList({"*-journal"}, QDir::Files).isEmpty());
    QVERIFY(QFile::remove(path("nomen.DB")));
    // Only the removed table is made again; the others are still in place.
    QCOMPARE(support::makeTables(dir_->path(), {"nomen"}), QString());
    // the lock was released: a new holder gets it
    const proc::os::Handle fd = proc::os::openLockFile(path("nomen.DB.lck"));
    QVERIFY(proc::os::tryLock(fd, true));
    // The handle must be closed before t.open(), because t wants the table for itself and would be
    // refused while the lock is held here.
    proc::os::closeHandle(fd);
    t.open(); // reopens on next use, on the new file
    QVERIFY(t.isEmpty());
    // The query kept its SQL over closeAll(), so no new setSql() is needed.
    q.open();
    QVERIFY(q.isEmpty());
}

// Fills a table, deletes nearly all of it and packs the file. SQLite keeps the pages of deleted
// rows inside the file for later use, so without packing the size would not go down.
void TestEngine::packKeepsFieldsDropsFreePages()
{
    if (support::onServer())
        QSKIP("on a server there are no table files: the free pages of a table file");
    Table t("prihod", false);
    t.open();
    // A single transaction holds all the inserts, since each post() would otherwise commit on its
    // own.
    Database::instance().begin();
    for (int i = 0; i < 2000; ++i) {
        t.append();
        t.setString("Notes", QString(200, 'x'));
        t.post();
    }
    Database::instance().commit();
    {
        db::Transaction tx;
        t.first();
        // deleteRecord() leaves the cursor on a remaining row, so repeating it needs no moves:
        // 2000 rows less 1990 leave the 10 counted below.
        for (int i = 0; i < 1990; ++i)
            t.deleteRecord();
        tx.commit();
    }
    // Closed first, so that the size is taken from a file with no write still pending.
    Database::instance().closeAll();
    const qint64 before = QFileInfo(path("prihod.DB")).size();
    Database::instance().pack("prihod.DB");
    const qint64 after = QFileInfo(path("prihod.DB")).size();
    // Ten rows of 2000 remain, so a quarter of the old size is a generous limit that does not
    // depend on the exact page layout.
    QVERIFY2(after < before / 4, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
    QCOMPARE(Database::instance().fields("prihod").size(), 6);
    t.open();
    QCOMPARE(t.recordCount(), qint64(10));
    bool failed = false;
    try {
        Database::instance().pack("nosuch.DB");
    } catch (const db::Error& e) {
        failed = e.message().contains("nosuch.DB");
    }
    QVERIFY(failed);
}

// The kind picks the damage in badTables(). A new kind needs its own branch there, because any
// text not named in a branch is treated as "version".
void TestEngine::badTables_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("other version") << "version";
}

// Damages one table in the way the data row says, then asks three things: the message names that
// file, the file stays byte for byte as it was, and the other tables still open.
void TestEngine::badTables()
{
    if (support::onServer())
        QSKIP("on a server there are no table files: damaged and missing table files");
    QFETCH(QString, kind);
    Database::instance().closeAll();
    const QString file = path("rashod.DB");
    QByteArray before;
    if (kind == "missing") {
        QFile::remove(file);
    } else if (kind == "garbage") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'z'));
    } else if (kind == "truncated") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // An SQLite header is 100 bytes long, so the file still begins like a database but none of
        // its content is left.
        QVERIFY(f.resize(100));
    } else {
        // The file stays a sound database; only the version number in its header differs from the
        // one the engine accepts.
        support::mustExec(file, {"PRAGMA user_version=7"});
    }
    if (QFile::exists(file)) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Taken after the damage and before the engine touches the file, as the state to compare
        // with at the end.
        before = f.readAll();
    }
    Query q;
    // The join also reads a healthy table, so the message has to single out the damaged one.
    q.setSql({" select rashod.Id from rashod, nomen where rashod.Nomen_id=nomen.Id"});
    QString message;
    try {
        q.open();
    } catch (const db::Error& e) {
        message = e.message();
    }
    QVERIFY2(message.contains("rashod.DB"), qPrintable(message));
    Table t("rashod", false);
    bool refused = false;
    try {
        t.open();
    } catch (const db::Error& e) {
        refused = e.message().contains("rashod.DB");
    }
    QVERIFY(refused);
    // nothing was created or changed, and the other tables still work
    if (kind == "missing") {
        // SQLite by default creates a file that it is asked to open and cannot find; a missing
        // table must not turn into an empty one that way.
        QVERIFY(!QFile::exists(file));
    } else {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
    Query n;
    n.setSql({"select * from nomen"});
    n.open();
    QVERIFY(n.isActive());
}

// A table that can be read but not written must open, refuse the post() with the file's name and
// keep the user's record open for cancel().
void TestEngine::readOnlyDirectory()
{
    if (support::onServer())
        QSKIP("on a server there are no table files: a read-only data directory");
    // Root writes through permissions, so it gets a read-only file system instead.
    MERVANO_SKIP_ON_WINDOWS("a folder's read-only flag does not stop writes on Windows");
    const bool root = support::runningAsRoot();
    QTemporaryDir mnt;
    QString dir = dir_->path();
    if (root) {
        dir = mnt.path();
        // Mounting can be forbidden even to root, as in a container, so a failure here is a skip
        // and not an error.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", dir}) != 0)
            QSKIP("cannot mount a file system here");
        QCOMPARE(support::makeTables(dir), QString());
        // init() pointed the engine at dir_; for root it has to move to the mounted directory
        // before a table is opened.
        support::useDirectory(dir);
    }
    Table t("nomen", true);
    t.open();
    t.append();
    t.setString("Name", "до");
    t.post();
    // Linux refuses to remount a file system read-only while a file on it is open for writing, so
    // everything is closed first.
    Database::instance().closeAll();
    if (root) {
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", dir}), 0);
    } else {
        QFile::setPermissions(QDir(dir).filePath("nomen.DB"), QFile::ReadOwner);
        // The directory needs the change as well as the file, because SQLite creates its journal
        // beside the database.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    }
    // Opening and edit() must still work; only storing the record is expected to fail.
    t.open();
    t.edit();
    t.setString("Name", "после");
    QString message;
    try {
        t.post();
    } catch (const db::Error& e) {
        message = e.message();
    }
    QVERIFY2(message.contains("nomen.DB"), qPrintable(message));
    QCOMPARE(t.state(), Table::State::Edit); // the record keeps its state
    t.cancel();
    QCOMPARE(t.asString("Name"), QString("до"));
    // A mounted file system cannot be taken down while files on it are open.
    Database::instance().closeAll();
    if (root)
        QProcess::execute("umount", {dir});
}

// One transaction covers two tables. Without commit() its end removes both rows, with commit()
// both stay, and the counts are read from outside each time.
void TestEngine::transactionIsAllOrNothing()
{
    Table n("nomen", false), p("prihod", false);
    n.open();
    p.open();
    {
        db::Transaction tx;
        n.append();
        n.post();
        p.append();
        p.post();
        // no commit: both go
    }
    QCOMPARE(rawCount(path("nomen.DB"), "select count(*) from nomen"), qint64(0));
    QCOMPARE(rawCount(path("prihod.DB"), "select count(*) from prihod"), qint64(0));
    {
        db::Transaction tx;
        n.append();
        n.post();
        p.append();
        p.post();
        tx.commit();
    }
    QCOMPARE(rawCount(path("nomen.DB"), "select count(*) from nomen"), qint64(1));
    QCOMPARE(rawCount(path("prihod.DB"), "select count(*) from prihod"), qint64(1));

    // an inner scope that fails takes the whole operation with it
    bool refused = false;
    {
        db::Transaction outer;
        n.append();
        n.post();
        {
            // Ends without commit(). In this default mode that spoils the outer transaction too,
            // whose later commit() then throws instead of storing half the work.
            db::Transaction inner;
            p.append();
            p.post();
        }
        try {
            outer.commit();
        } catch (const db::Error&) {
            refused = true;
        }
    }
    QVERIFY(refused);
    // Still the one row from the committed block: the outer scope's own row has gone along with
    // the inner one.
    QCOMPARE(rawCount(path("nomen.DB"), "select count(*) from nomen"), qint64(1));
    // A refused commit must not leave a transaction open, or later writes would silently join it.
    QVERIFY(!Database::instance().inTransaction());
}

void TestEngine::statementBindsStepsAndLetsGo()
{
    Database& db = Database::instance();
    {
        db::Transaction tx;
        // Named and numbered parameters share one numbering: :id is 1 and :art is 2, which is why
        // the second row can be bound by position alone.
        db::Statement ins = db.prepare(
            "INSERT INTO nomen (Id, Artikul, Min_ost, Notes) VALUES (:id, :art, ?3, ?4)", true);
        ins.bindInt64(":id", 7).bindText(":art", "ГВ-1").bindDouble(3, 2.5).bindNull(4);
        // step() returns true only when there is a row to read, so false from an INSERT means it
        // is done, not that it failed. Failure is an exception.
        QCOMPARE(ins.step(), false);
        QCOMPARE(ins.changes(), qint64(1));
        QCOMPARE(ins.lastInsertId(), qint64(7));
        // reset keeps the bindings: the same row again is refused with the engine's words
        ins.reset();
        try {
            ins.step();
            QFAIL("a second row with the same Id was stored");
        } catch (const db::Error& e) {
            QVERIFY2(e.message().contains("UNIQUE", Qt::CaseInsensitive), qPrintable(e.message()));
        }
        // SQLite takes new bindings only on a reset statement, and that holds after a failed step
        // too.
        ins.reset();
        // bindValue() goes by what the variant holds: an invalid one is stored as null, and an
        // integer may go into a FLOAT column.
        ins.bindInt64(1, 8).bindValue(2, QVariant()).bindValue(3, QVariant(qint64(4))).bindValue(4, "memo");
        QCOMPARE(ins.step(), false);
        QVERIFY_THROWS_EXCEPTION(db::Error, ins.parameter(":nosuch"));
        tx.commit();
    }
    QCOMPARE(rawCount(path("nomen.DB"), "select count(*) from nomen"), qint64(2));

    db::Statement sel = db.prepare("SELECT Id, Artikul, Min_ost, Notes FROM nomen ORDER BY Id", true);
    QVERIFY(sel.isReadOnly());
    QCOMPARE(sel.columnCount(), 4);
    QCOMPARE(sel.columnName(1), QString("Artikul"));
    QCOMPARE(sel.columnDeclType(2), QString("FLOAT"));
    QVERIFY(sel.step());
    QCOMPARE(sel.columnInt64(0), qint64(7));
    QCOMPARE(sel.columnText(1), QString("ГВ-1"));
    QCOMPARE(sel.columnDouble(2), 2.5);
    QVERIFY(sel.isNull(3));
    QVERIFY(!sel.columnValue(3).isValid());

    // moved, the statement goes on where it was; the one moved from holds nothing
    db::Statement moved = std::move(sel);
    QVERIFY(!sel.isValid());
    // The first row was read through sel, so this step must reach the second, Id 8, and not begin
    // again.
    QVERIFY(moved.step());
    QCOMPARE(moved.columnValue(0), QVariant(qint64(8)));
    QVERIFY(moved.isNull(1));
    QCOMPARE(moved.columnValue(2), QVariant(4.0)); // a FLOAT column stores the integer as a real
    QCOMPARE(moved.columnValue(3), QVariant(QString("memo")));
    QCOMPARE(moved.step(), false);
    // After the end, reset() runs the same query from its first row without preparing it again.
    moved.reset();
    QVERIFY(moved.step());
    QCOMPARE(moved.columnInt64(0), qint64(7));
}

// Goes through the two modes other than the default. They differ in what the end of a scope
// without commit() means: Join leaves it to an outer transaction or rolls back when alone, Batches
// keeps the open work.
void TestEngine::transactionJoinsAndBatches()
{
    Table n("nomen", false);
    n.open();
    auto count = [&] { return rawCount(path("nomen.DB"), "select count(*) from nomen"); };

    // A joining scope that ends without its commit leaves the outcome to the outer one.
    {
        db::Transaction outer;
        n.append();
        n.post();
        {
            // Unlike the default inner scope in transactionIsAllOrNothing(), this one ends without
            // commit() and the outer commit still succeeds.
            db::Transaction write(db::Transaction::Mode::Join);
            write.noteWrite("nomen.DB");
        }
        QVERIFY(Database::instance().inTransaction());
        outer.commit();
    }
    QCOMPARE(count(), qint64(1));
    // Alone, it is a transaction of its own.
    {
        db::Transaction write(db::Transaction::Mode::Join);
        n.append();
        n.post();
    }
    // The count stays at 1, so the lone scope took its row back.
    QCOMPARE(count(), qint64(1));

    // Batches: nothing is open before begin(); a second begin() is the same batch; a
    // batch old enough is committed; what is open at the end is kept.
    {
        db::Transaction batch(db::Transaction::Mode::Batches);
        QVERIFY(!batch.alive());
        QVERIFY(!Database::instance().inTransaction());
        batch.begin();
        n.append();
        n.post();
        batch.begin();
        QVERIFY(batch.alive());
        // With a limit of 0 any open batch is old enough, so the commit does not depend on how
        // fast the test runs.
        batch.commitIfOlderThan(0);
        QVERIFY(!batch.alive());
        QCOMPARE(count(), qint64(2));
        batch.begin();
        n.append();
        n.post();
        // Only the batch since the last begin() is dropped; the row committed before it stays, so
        // the count is still 2.
        batch.rollback();
        QCOMPARE(count(), qint64(2));
        batch.begin();
        n.append();
        n.post();
        // The limit is far beyond the running time of the test, so the batch stays open and its
        // end at the closing brace stores the third row.
        batch.commitIfOlderThan(3'600'000);
        QCOMPARE(count(), qint64(2)); // still open: another connection sees none of it
    }
    QCOMPARE(count(), qint64(3));
    QVERIFY(!Database::instance().inTransaction());
}

// Damages a page inside the file while the header and schema stay readable, so the table still
// opens and only the check finds the fault. From then on each way of writing must be refused with
// the check's own report.
void TestEngine::damagedTableNamedAndNeverWritten()
{
    if (support::onServer())
        QSKIP("on a server there are no table files: SQLite's check of damaged table files");
    // Enough receipts for several pages; then one leaf page of the table claims more
    // cells than a page can hold. The header and the schema still read well.
    support::mustExec(path("prihod.DB"),
                     {"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<400) "
                      "INSERT INTO prihod (Nomen_id, Kolvo, Notes) SELECT x, x, hex(randomblob(40)) "
                      "FROM n"});
    // The file is changed behind the engine's back next, so no connection may hold it or its
    // cached pages.
    Database::instance().closeAll();
    QByteArray bytes;
    {
        QFile f(path("prihod.DB"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    // The SQLite header keeps the page size in bytes 16 and 17, high byte first: 0x10 0x00 gives
    // 4096.
    const int pageSize = (quint8(bytes[16]) << 8) | quint8(bytes[17]);
    int leaf = -1;
    // Searches from the last page towards the front for type byte 0x0d, a leaf of a table. Page 0
    // is left out because it starts with the file header and holds the schema.
    for (int p = bytes.size() / pageSize - 1; p > 0 && leaf < 0; --p)
        if (quint8(bytes[p * pageSize]) == 0x0d)
            leaf = p;
    QVERIFY(leaf > 0);
    // Bytes 3 and 4 of a leaf page hold its number of cells; 0xffff claims 65535.
    bytes[leaf * pageSize + 3] = char(0xff);
    bytes[leaf * pageSize + 4] = char(0xff);
    {
        QFile f(path("prihod.DB"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    Database& db = Database::instance();
    // The check runs in the background and the call returns at once, which is why the write below
    // can come before its result.
    db.startQuickCheck();
    // No wait: a write that comes before the check has finished waits for it, so it
    // is refused even now.
    auto refused = [&](const std::function<void()>& write) {
        // Turns the outcome into text: the error's message, or "written" if nothing was thrown, so
        // a write that slips through shows up as a failed comparison.
        try {
            write();
        } catch (const db::Error& e) {
            return e.message();
        }
        return QString("written");
    };
    const QString first =
        refused([&] { db.execRaw("UPDATE prihod_db.prihod SET Kolvo = 1 WHERE Id = 1"); });
    QVERIFY2(first.contains("\"prihod.DB\" повреждена"), qPrintable(first));

    const QString report = db.waitForQuickCheck();
    QVERIFY2(report.contains("prihod.DB"), qPrintable(report));
    QVERIFY2(!report.contains("nomen.DB") && !report.contains("rashod.DB"), qPrintable(report));
    // damage() answers for one table and gives an empty text for a sound one. The texts can be
    // equal here because only this table is damaged.
    QCOMPARE(db.damage("prihod"), report);
    QCOMPARE(db.damage("nomen"), QString());

    // Raw SQL, a Table and pack() reach the file by different routes, and each must be stopped by
    // the same text.
    const QList<std::function<void()>> writes = {
        [&] { db.execRaw("INSERT INTO prihod_db.prihod (Kolvo) VALUES (1)"); },
        [&] { db.execRaw("DELETE FROM prihod_db.prihod"); },
        [&] {
            Table t("prihod", false);
            t.open();
            t.append();
            t.setFloat("Kolvo", 2);
            t.post();
        },
        [&] { db.pack("prihod.DB"); },
    };
    for (const auto& w : writes)
        QCOMPARE(refused(w), report);
    // The sound tables are written as ever, and the damaged file is left as it was.
    db.execRaw("UPDATE nomen_db.nomen SET Ostatok = 1");
    db.closeAll();
    QFile f(path("prihod.DB"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The whole file is compared, so even a changed header counter left by a refused write or by
    // closeAll() would show.
    QVERIFY(f.readAll() == bytes);
}

// An index out of step with its rows (which the quick check does not see) holds the
// table from writes until it is rebuilt from the rows: in the check before the
// writes for a small table, in the whole check afterwards for a large one.
void TestEngine::indexOutOfStepIsRebuilt()
{
    if (support::onServer())
        QSKIP("on a server there are no table files: SQLite's check of table files");
    Database& db = Database::instance();
    // The same damage is made twice: first below the size limit, then with a limit that makes the
    // table count as large.
    for (const bool large : {false, true}) {
        support::mustExec(
            path("prihod.DB"),
            {"DELETE FROM prihod",
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<500) "
             "INSERT INTO prihod (Nomen_id, DayPR, Kolvo) "
             "SELECT x, date('2020-01-01', '+' || x || ' days'), x FROM n"});
        // The helper edits the file directly, so the engine must have let go of it.
        db.closeAll();
        QCOMPARE(support::damageIndexKey(path("prihod.DB"), "prihod_daypr"), QString());
        db.connect();
        // A limit of 0 makes any table too large for the whole check before the writes; 64 << 20
        // is 67108864 bytes, far above these 500 rows.
        db.setWholeCheckLimit(large ? 0 : qint64(64) << 20);
        QString whole;
        QEventLoop loop;
        // The second callback brings the text of the whole check and ends the loop in which the
        // large round waits for it.
        db.startQuickCheck({}, [&](const QString& text) {
            whole = text;
            loop.quit();
        });
        const QString before = db.waitForQuickCheck();
        auto write = [&] {
            try {
                // Adds 1 to the row with the lowest Id, whose Kolvo starts at 1, so the final
                // value tells how many of the writes got through.
                db.execRaw("UPDATE prihod_db.prihod SET Kolvo = Kolvo + 1 "
                           "WHERE Id = (SELECT min(Id) FROM prihod_db.prihod)");
            } catch (const db::Error& e) {
                return e.message();
            }
            return QString("written");
        };
        bool wroteDuringCheck = false;
        if (large) {
            // Checked quickly only: the writes go on, the whole check follows. On a
            // fast machine it may have found the damage already, and then refuses.
            QCOMPARE(before, QString());
            const QString first = write();
            wroteDuringCheck = first == QString("written");
            if (!wroteDuringCheck)
                QVERIFY2(first.contains("не сходятся с её строками"), qPrintable(first));
            QTimer::singleShot(60000, &loop, &QEventLoop::quit); // only if it never comes
            loop.exec();
        } else {
            whole = before;
        }
        QVERIFY2(
            whole.contains("Индексы prihod_daypr таблицы \"prihod.DB\" не сходятся с её строками"),
            qPrintable(whole));
        // While the index is out of step a write is refused with the text of the check itself.
        QCOMPARE(write(), whole);
        QCOMPARE(db.rebuildDamagedIndexes(),
                 QString("Индексы prihod_daypr таблицы \"prihod.DB\" не сходились с её строками и "
                         "построены заново по строкам таблицы; сами строки целы."));
        QCOMPARE(db.damageReport(), QString());
        // A second call finds nothing left to rebuild and says so with an empty text.
        QCOMPARE(db.rebuildDamagedIndexes(), QString());
        QCOMPARE(write(), QString("written"));
        db.closeAll();
        // Unlike the quick check, integrity_check compares the indexes with the rows, so "ok"
        // proves the rebuild from outside the engine.
        QCOMPARE(support::readFromFile(path("prihod.DB"), "PRAGMA integrity_check").toString(),
                 QString("ok"));
        // The value began at 1 and the write after the rebuild made it 2. If the large round also
        // wrote while the check was running, it is 3.
        QCOMPARE(support::readFromFile(path("prihod.DB"),
                                       "SELECT Kolvo FROM prihod ORDER BY Id LIMIT 1"),
                 QVariant(wroteDuringCheck ? 3.0 : 2.0));
    }
    // The limit belongs to the shared Database instance, so it is put back for whatever runs after
    // this test.
    db.setWholeCheckLimit(qint64(64) << 20);
}

// Needs no display, yet still creates the application object that the event loop and timer above
// depend on.
QTEST_GUILESS_MAIN(TestEngine)
#include "test_engine.moc"
