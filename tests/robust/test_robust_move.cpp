// A three-table commit (rashod.DB with the office balance kept from it) killed at
// every sync and delete SQLite asks for, its folder then moved or copied before the
// next start: every table must come back from one generation, whole, and a copy
// must agree with its original.
#include "support/datadir.h"

#include <QDirIterator>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <cstdio>

namespace {

// Sets both the size of the fixture and the figures of the new generation: 200 receipts, and
// documents reading "200/400.0".
constexpr int kItems = 200;

// Gives "ok" for a sound file, otherwise the first problem found or SQLite's error text. If the
// file cannot be opened the result is empty, which the caller also counts as not ok. Opening
// read-only keeps a missing file from being created by the check.
QString integrity(const QString& file)
{
    sqlite3* h = nullptr;
    QString out;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &h, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        else
            out = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_finalize(st);
    }
    // Called even when opening failed, since SQLite usually hands out a handle then too.
    sqlite3_close(h);
    return out;
}

// The first column of the first row as text, or an empty string when there is no row.
QString scalar(const QString& sql)
{
    db::Statement st = db::Database::instance().prepare(sql, true);
    return st.step() ? st.columnText(0) : QString();
}

// "old" or "new" when both tables come from one generation; what was found otherwise.
QString generation(const QString& dir)
{
    db::Database& db = db::Database::instance();
    db.closeAll();
    db.setDirectory(dir);
    QString out;
    // What the program refuses at start it never takes as whole.
    const QString refused = db.checkTables(dir);
    if (!refused.isEmpty())
        return refused.contains(QStringLiteral("из разных записей"))
                   ? QStringLiteral("refused")
                   : QStringLiteral("ERROR ") + refused;
    try {
        const QString stock = scalar(QStringLiteral(
            "SELECT min(Ostatok) || '..' || max(Ostatok) FROM nomen_db.nomen"));
        const QString receipts = scalar(QStringLiteral("SELECT count(*) FROM prihod_db.prihod"));
        // The documents and the office balance kept from them, as one figure each.
        const QString docs = scalar(QStringLiteral(
            "SELECT count(*) || '/' || ifnull(sum(Kolvo), 0) FROM rashod_db.rashod"));
        const QString kept = scalar(QStringLiteral(
            "SELECT sum(Docs) || '/' || ifnull(sum(Kolvo), 0) FROM rashod_db.office_bal"));
        const bool keptInLine = docs == kept || (docs == QLatin1String("0/0") && kept.isEmpty());
        if (stock == QLatin1String("10.0..10.0") && receipts == QLatin1String("0")
            && docs == QLatin1String("0/0") && keptInLine)
            out = QStringLiteral("old");
        else if (stock == QLatin1String("15.0..15.0") && receipts == QString::number(kItems)
                 && docs == QStringLiteral("%1/%2.0").arg(kItems).arg(2 * kItems) && keptInLine)
            out = QStringLiteral("new");
        else
            out = QStringLiteral("MIXED stock %1 receipts %2 documents %3 kept %4")
                      .arg(stock, receipts, docs, kept);
    } catch (const db::Error& e) {
        out = QStringLiteral("ERROR ") + e.message();
    }
    db.closeAll();
    for (const QString& t : store::schema().tableNames()) {
        const QString check = integrity(QDir(dir).filePath(store::schema().fileName(t)));
        if (check != QLatin1String("ok"))
            out += QStringLiteral(" | %1: %2").arg(t, check);
    }
    return out;
}

// As `cp -a dir new` copies: every file, the hidden ones too, and the folders in it.
bool copyDir(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries = QDir(from).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        const QString target = QDir(to).filePath(e.fileName());
        if (e.isDir() ? !copyDir(e.filePath(), target) : !QFile::copy(e.filePath(), target))
            return false;
    }
    return true;
}

// As `cp dir/* new/` copies: the files whose names do not begin with a dot (with a
// filter, as `cp dir/*.DB new/`).
bool copyVisible(const QString& from, const QString& to,
                 const QString& filter = QStringLiteral("*"))
{
    if (!QDir().mkpath(to))
        return false;
    for (const QString& f : QDir(from).entryList({filter}, QDir::Files))
        if (!QFile::copy(QDir(from).filePath(f), QDir(to).filePath(f)))
            return false;
    return true;
}

} // namespace

class TestRobustMove : public QObject {
    Q_OBJECT
private slots:
    void killedCommitThenFolderMovedOrCopied();
};

void TestRobustMove::killedCommitThenFolderMovedOrCopied()
{
    const QString child = QStringLiteral(TX_CHILD);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    auto fresh = [&](const QString& dir) {
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        QCOMPARE(support::makeTables(dir, store::schema().tableNames()), QString());
        QCOMPARE(support::execOnFile(
                     QDir(dir).filePath(QStringLiteral("nomen.DB")),
                     {QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n "
                                     "WHERE x<%1) INSERT INTO nomen (Artikul, Name, Ostatok) "
                                     "SELECT 'A' || x, 'item ' || hex(randomblob(60)), 10 FROM n")
                          .arg(kItems)}),
                 QString());
    };

    // How many syncs and deletes the commit asks for when nothing stops it.
    const QString a = root.filePath(QStringLiteral("A"));
    fresh(a);
    QProcess p;
    p.start(child, {a});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const int calls = p.readAllStandardOutput().trimmed().toInt();
    QVERIFY2(calls >= 6, qPrintable(QString::number(calls)));
    QCOMPARE(generation(a), QStringLiteral("new"));

    std::printf("kill at | moved | copy, original first: original, copy | copy first: copy, "
                "original | visible files copied, original first: original, copy | tables alone "
                "copied\n");
    QStringList faults;
    for (int n = 1; n <= calls; ++n) {
        QStringList row;
        // Moved: the old path is gone.
        {
            const QString b = root.filePath(QStringLiteral("B"));
            QDir(b).removeRecursively();
            fresh(a);
            QProcess k;
            k.start(child, {a, QString::number(n)});
            QVERIFY(k.waitForFinished(30000));
            QCOMPARE(k.exitStatus(), QProcess::CrashExit);
            QVERIFY(QDir().rename(a, b));
            row << generation(b);
        }
        // Copied, each of the two started first in turn: both agree.
        for (const bool originalFirst : {true, false}) {
            const QString b = root.filePath(QStringLiteral("C"));
            QDir(b).removeRecursively();
            fresh(a);
            QProcess k;
            k.start(child, {a, QString::number(n)});
            QVERIFY(k.waitForFinished(30000));
            QCOMPARE(k.exitStatus(), QProcess::CrashExit);
            QVERIFY(copyDir(a, b));
            const QString first = generation(originalFirst ? a : b);
            const QString second = generation(originalFirst ? b : a);
            row << first << second;
            if (first != second)
                faults << QStringLiteral("kill %1: copies disagree (%2, %3)").arg(n).arg(first, second);
        }
        // Copied without the hidden files, the original started first: the copy
        // must not take a commit the original has undone.
        {
            const QString b = root.filePath(QStringLiteral("D"));
            QDir(b).removeRecursively();
            fresh(a);
            QProcess k;
            k.start(child, {a, QString::number(n)});
            QVERIFY(k.waitForFinished(30000));
            QCOMPARE(k.exitStatus(), QProcess::CrashExit);
            QVERIFY(copyVisible(a, b));
            const QString original = generation(a);
            const QString copy = generation(b);
            row << original << copy;
            if (original != copy)
                faults << QStringLiteral("kill %1: a copy of the visible files disagrees (%2, %3)")
                              .arg(n)
                              .arg(original, copy);
        }
        std::printf("%7d | %s", n, qPrintable(row.join(QStringLiteral(" | "))));
        for (const QString& g : std::as_const(row))
            if (g != QLatin1String("old") && g != QLatin1String("new"))
                faults << QStringLiteral("kill %1: %2").arg(n).arg(g);
        // Only the tables copied, without any journal: what the copy got may be a mix
        // of the commit's files, which the start must refuse, never take as whole.
        {
            const QString b = root.filePath(QStringLiteral("E"));
            QDir(b).removeRecursively();
            fresh(a);
            QProcess k;
            k.start(child, {a, QString::number(n)});
            QVERIFY(k.waitForFinished(30000));
            QCOMPARE(k.exitStatus(), QProcess::CrashExit);
            QVERIFY(copyVisible(a, b, QStringLiteral("*.DB")));
            const QString copy = generation(b);
            std::printf(" | %s", qPrintable(copy));
            if (copy != QLatin1String("old") && copy != QLatin1String("new")
                && copy != QLatin1String("refused"))
                faults << QStringLiteral("kill %1: tables alone copied: %2").arg(n).arg(copy);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    QCOMPARE(faults, QStringList{});
}

QTEST_GUILESS_MAIN(TestRobustMove)
#include "test_robust_move.moc"
