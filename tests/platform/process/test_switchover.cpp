// Recovery of a switch cut off between its renames, with files gone since (a user
// clearing a "junk" folder) or a damaged record: it finishes only when every new
// file is there, undoes only when every old one is, and else touches nothing.
// (Every kill point of a real restore is covered by the restore kill test.)
#include "platform/process/switchover.h"
#include "support/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using test::writeFile;

// Maps each path below dir, relative to it, to its content, so that two states of a directory can
// be compared in one step.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> files;
    // Hidden entries are included because the staging directory and the switch record both begin
    // with a dot; without them a leftover would go unseen.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // Directories get a marker as content, so an empty one left behind still shows as a
        // difference.
        files[QDir(dir).relativeFilePath(path)] =
            it.fileInfo().isFile() && f.open(QIODevice::ReadOnly) ? f.readAll() : "<dir>";
    }
    return files;
}

// As the switch marks a small file: its size and the hash of its bytes.
QByteArray mark(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "-";
    const QByteArray bytes = f.readAll();
    return QByteArray::number(bytes.size()) + ':'
           + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

const QString kStaging = u".mervano-restore-x"_s;

// Cut off mid-switch: a.txt switched (its old copy aside), b.txt still staged,
// c.txt (new, no old one) still staged, the old table's journal still in place.
// Returns the record, marks taken from the files as the switch took them.
QByteArray midSwitch(const QString& d)
{
    const QString s = d + u'/' + kStaging;
    if (!QDir().mkpath(s + u"/.old"_s))
        return {};
    writeFile(d + u"/a.txt"_s, "new a");
    writeFile(s + u"/.old/a.txt"_s, "old a");
    writeFile(d + u"/b.txt"_s, "old b");
    writeFile(s + u"/b.txt"_s, "new b");
    writeFile(s + u"/c.txt"_s, "new c");
    writeFile(d + u"/nomen.DB-journal"_s, "old journal");
    const QByteArray record =
        "mervano-switch 2\nstaging\t" + kStaging.toUtf8() + "\nnew\t" + mark(d + u"/a.txt"_s) + '\t'
        + mark(s + u"/.old/a.txt"_s) + "\ta.txt\nnew\t" + mark(s + u"/b.txt"_s) + '\t'
        + mark(d + u"/b.txt"_s) + "\tb.txt\nnew\t" + mark(s + u"/c.txt"_s) + "\t-\tc.txt\ndrop\t"
        + mark(d + u"/nomen.DB-journal"_s) + "\tnomen.DB-journal\nend\n";
    writeFile(d + u"/.mervano-switch"_s, record);
    return record;
}

using Files = QMap<QString, QByteArray>;

const Files kNew{{u"a.txt"_s, "new a"}, {u"b.txt"_s, "new b"}, {u"c.txt"_s, "new c"}};
const Files kOld{
    {u"a.txt"_s, "old a"}, {u"b.txt"_s, "old b"}, {u"nomen.DB-journal"_s, "old journal"}};

} // namespace

class TestSwitchover : public QObject {
    Q_OBJECT
private slots:
    void recoveryTellsNewFromOld_data();
    void recoveryTellsNewFromOld();
    void damagedRecordTouchesNothing_data();
    void damagedRecordTouchesNothing();
};

void TestSwitchover::recoveryTellsNewFromOld_data()
{
    QTest::addColumn<QStringList>("gone"); // removed after the kill, below the directory
    QTest::addColumn<QString>("replaced"); // a copy put in its place, "!" before: other bytes
    QTest::addColumn<int>("kind");
    QTest::addColumn<Files>("after"); // for Failed: as the damage left it

    QTest::newRow("nothing gone") << QStringList{} << QString() << int(proc::Recovery::Finished)
                                  << kNew;
    QTest::newRow("old copies gone")
        << QStringList{kStaging + u"/.old"_s} << QString() << int(proc::Recovery::Finished) << kNew;
    QTest::newRow("a staged file gone")
        << QStringList{kStaging + u"/b.txt"_s} << QString() << int(proc::Recovery::Undone) << kOld;
    QTest::newRow("the new file without an old one gone")
        << QStringList{kStaging + u"/c.txt"_s} << QString() << int(proc::Recovery::Undone) << kOld;
    // New a.txt in place, old b.txt in place: either way would leave a mix.
    QTest::newRow("staging folder gone")
        << QStringList{kStaging} << QString() << int(proc::Recovery::Failed)
        << Files{{u"a.txt"_s, "new a"},
                 {u"b.txt"_s, "old b"},
                 {u"nomen.DB-journal"_s, "old journal"}};
    QTest::newRow("a staged file and the old copies gone")
        << QStringList{kStaging + u"/b.txt"_s, kStaging + u"/.old/a.txt"_s} << QString()
        << int(proc::Recovery::Failed)
        << Files{{u"a.txt"_s, "new a"},
                 {u"b.txt"_s, "old b"},
                 {kStaging, "<dir>"},
                 {kStaging + u"/.old"_s, "<dir>"},
                 {kStaging + u"/c.txt"_s, "new c"},
                 {u"nomen.DB-journal"_s, "old journal"}};
    // Another file with the same bytes (as a file system that renumbers files gives).
    QTest::newRow("a placed file copied over")
        << QStringList{} << u"a.txt"_s << int(proc::Recovery::Finished) << kNew;
    // Neither the new file nor the old one: it cannot tell what to do with it.
    QTest::newRow("a placed file rewritten")
        << QStringList{} << u"!a.txt"_s << int(proc::Recovery::Failed)
        << Files{{u"a.txt"_s, "new a, edited"},
                 {u"b.txt"_s, "old b"},
                 {kStaging, "<dir>"},
                 {kStaging + u"/.old"_s, "<dir>"},
                 {kStaging + u"/.old/a.txt"_s, "old a"},
                 {kStaging + u"/b.txt"_s, "new b"},
                 {kStaging + u"/c.txt"_s, "new c"},
                 {u"nomen.DB-journal"_s, "old journal"}};
}

void TestSwitchover::recoveryTellsNewFromOld()
{
    QFETCH(QStringList, gone);
    QFETCH(QString, replaced);
    QFETCH(int, kind);
    QFETCH(Files, after);
    QTemporaryDir d;
    const QByteArray record = midSwitch(d.path());
    QVERIFY(!record.isEmpty());
    for (const QString& g : gone) {
        const QString path = d.filePath(g);
        QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
    }
    if (!replaced.isEmpty()) {
        const bool other = replaced.startsWith(u'!');
        const QString name = other ? replaced.mid(1) : replaced;
        const QByteArray bytes = snapshot(d.path()).value(name) + (other ? ", edited" : "");
        QVERIFY(QFile::remove(d.filePath(name)));
        writeFile(d.filePath(name), bytes);
    }
    const Files before = snapshot(d.path());

    const proc::Recovery r = proc::recoverInterruptedSwitch(d.path());
    QCOMPARE(int(r.kind), kind);
    if (kind == proc::Recovery::Failed) {
        QVERIFY2(r.message.contains(u"нельзя ни завершить, ни отменить"_s), qPrintable(r.message));
        QCOMPARE(snapshot(d.path()), before); // nothing more touched, the record kept
        Files want = after;
        want[u".mervano-switch"_s] = record;
        QCOMPARE(before, want);
        // And again at the next start: the same answer, still nothing touched.
        QCOMPARE(int(proc::recoverInterruptedSwitch(d.path()).kind), kind);
        QCOMPARE(snapshot(d.path()), before);
        return;
    }
    QVERIFY2(r.message.contains(kind == proc::Recovery::Finished ? u"завершено"_s : u"отменено"_s),
             qPrintable(r.message));
    QCOMPARE(snapshot(d.path()), after);
}

void TestSwitchover::damagedRecordTouchesNothing_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::newRow("cut short") << QByteArray("end\n") << QByteArray();
    QTest::newRow("staging outside") << QByteArray(".mervano-restore-x") << QByteArray("../x");
    QTest::newRow("name with a path") << QByteArray("\ta.txt") << QByteArray("\t../a.txt");
    QTest::newRow("unknown line") << QByteArray("drop") << QByteArray("move");
    QTest::newRow("no mark") << QByteArray("\tb.txt") << QByteArray("\t-\tb.txt");
    QTest::newRow("another version") << QByteArray("switch 2") << QByteArray("switch 1");
}

void TestSwitchover::damagedRecordTouchesNothing()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QTemporaryDir d;
    QByteArray record = midSwitch(d.path());
    QVERIFY(record.contains(from));
    writeFile(d.filePath(u".mervano-switch"_s), record.replace(from, to));
    const QMap<QString, QByteArray> before = snapshot(d.path());
    const proc::Recovery r = proc::recoverInterruptedSwitch(d.path());
    QCOMPARE(r.kind, proc::Recovery::Failed);
    QVERIFY2(r.message.contains(u".mervano-switch"_s), qPrintable(r.message));
    QCOMPARE(snapshot(d.path()), before);
}

QTEST_GUILESS_MAIN(TestSwitchover)
#include "test_switchover.moc"
