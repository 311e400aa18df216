// Recovery of a switch cut off at a point where it cannot be completed: a new file
// went missing, or the record itself is damaged. (Every kill point of a real
// restore is covered by the restore kill test.)
#include "platform/process/switchover.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A failed open marks the running test as failed but returns only from this helper; the caller
// goes on. The data is on disk once f goes out of scope.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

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

// a.txt already switched (its old copy aside), b.txt still staged, c.txt (new,
// no old one) neither staged nor placed.
void midSwitch(const QString& d, const QByteArray& record)
{
    const QString s = d + u"/.mervano-restore-x"_s;
    QVERIFY(QDir().mkpath(s + u"/.old"_s));
    writeFile(d + u"/a.txt"_s, "new a");
    writeFile(s + u"/.old/a.txt"_s, "old a");
    writeFile(d + u"/b.txt"_s, "old b");
    writeFile(s + u"/b.txt"_s, "new b");
    writeFile(d + u"/nomen.DB-journal"_s, "old journal");
    writeFile(d + u"/.mervano-switch"_s, record);
}

// One entry a line, fields divided by tabs. The digit after new is 1 for a.txt and b.txt, which
// have an old copy, and 0 for c.txt, which has none; the line end closes the record.
const QByteArray kRecord = "mervano-switch 1\nstaging\t.mervano-restore-x\nnew\t1\ta.txt\n"
                           "new\t1\tb.txt\nnew\t0\tc.txt\ndrop\tnomen.DB-journal\nend\n";

} // namespace

class TestSwitchover : public QObject {
    Q_OBJECT
private slots:
    void missingNewFileUndoes();
    void damagedRecordTouchesNothing_data();
    void damagedRecordTouchesNothing();
};

// c.txt is nowhere to be found, so the switch cannot be finished and has to go back: a.txt gets
// its old content from the .old directory, while b.txt and the journal were not touched yet.
void TestSwitchover::missingNewFileUndoes()
{
    QTemporaryDir d;
    midSwitch(d.path(), kRecord);
    const proc::Recovery r = proc::recoverInterruptedSwitch(d.path());
    QCOMPARE(r.kind, proc::Recovery::Undone);
    QVERIFY2(r.message.contains(u"отменено"_s), qPrintable(r.message));
    // The map lists everything that may remain, so it also proves that the staging directory and
    // the record are gone.
    QCOMPARE(snapshot(d.path()),
             (QMap<QString, QByteArray>{{u"a.txt"_s, "old a"},
                                        {u"b.txt"_s, "old b"},
                                        {u"nomen.DB-journal"_s, "old journal"}}));
}

// Each row spoils the good record in one place. The copies are needed because replace changes the
// array it is called on.
void TestSwitchover::damagedRecordTouchesNothing_data()
{
    QTest::addColumn<QByteArray>("record");
    // Five bytes take away the closing line end, its newline and the newline before it, so the
    // last line left is a drop line that is itself complete.
    QTest::newRow("cut short") << kRecord.left(kRecord.size() - 5);
    // A staging path leading out of the directory would let recovery move or delete files
    // elsewhere; the next row does the same with a file name.
    QTest::newRow("staging outside") << QByteArray(kRecord).replace(".mervano-restore-x", "../x");
    QTest::newRow("name with a path") << QByteArray(kRecord).replace("a.txt", "../a.txt");
    QTest::newRow("unknown line") << QByteArray(kRecord).replace("drop", "move");
}

// The files are the same as in the test above, but a record that cannot be read in full must not
// be followed even in part.
void TestSwitchover::damagedRecordTouchesNothing()
{
    QFETCH(QByteArray, record);
    QTemporaryDir d;
    midSwitch(d.path(), record);
    const QMap<QString, QByteArray> before = snapshot(d.path());
    const proc::Recovery r = proc::recoverInterruptedSwitch(d.path());
    QCOMPARE(r.kind, proc::Recovery::Failed);
    QVERIFY2(r.message.contains(u".mervano-switch"_s), qPrintable(r.message));
    // The record is in the snapshot too, so it has to stay in place together with the staged and
    // the old files.
    QCOMPARE(snapshot(d.path()), before);
}

QTEST_GUILESS_MAIN(TestSwitchover)
#include "test_switchover.moc"
