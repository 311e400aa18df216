// mervano-init --from-paradox, run as the user runs it, on Paradox directories
// written by pxlib and by our own writer; the new tables are read with raw SQLite
// (from the server after copying them back), every field of every row compared
// with what the fixture put in.
#include "platform/process/os.h"
#include "support/paradox_fixture.h"
#include "support/host.h"
#include "support/server_db.h"

#include "platform/db/error.h"
#include "platform/db/server.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>

using namespace pxfix;

namespace {

struct Run {
    int code = -1;
    QString out, err;
};

Run init(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(MERVANO_INIT_PATH), args);
    Run r;
    if (!p.waitForFinished(240000)) {
        r.err = QStringLiteral("did not finish: ") + p.errorString();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = support::textOf(p.readAllStandardOutput());
    r.err = support::textOf(p.readAllStandardError());
    return r;
}

// A value as it must be stored: the kind SQLite reports and the value's text
// (reals to the last bit).
QString stored(int type, sqlite3_stmt* st, int col)
{
    switch (type) {
    case SQLITE_NULL:
        return QStringLiteral("null");
    case SQLITE_INTEGER:
        return QStringLiteral("int:%1").arg(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT:
        return QStringLiteral("real:%1").arg(sqlite3_column_double(st, col), 0, 'g', 17);
    default:
        return QStringLiteral("text:")
               + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
    }
}

// Every row of a table file, in Id order, each value as stored().
QStringList storedRows(const QString& dir, const QString& table)
{
    sqlite3* db = nullptr;
    QStringList rows;
    const QString file = QDir(dir).filePath(table + QStringLiteral(".DB"));
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        rows << QStringLiteral("cannot open ") + file;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QStringLiteral("select * from %1 order by Id").arg(table).toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        rows << QString::fromUtf8(sqlite3_errmsg(db));
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        QStringList values;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            values << stored(sqlite3_column_type(st, c), st, c);
        rows << values.join(u'|');
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// The last Id the table's file has given out (sqlite_sequence).
qint64 lastId(const QString& dir, const QString& table)
{
    sqlite3* db = nullptr;
    qint64 seq = -1;
    const QString file = QDir(dir).filePath(table + QStringLiteral(".DB"));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "select seq from sqlite_sequence where name = ?", -1, &st,
                              nullptr)
               == SQLITE_OK) {
        const QByteArray name = table.toUtf8();
        sqlite3_bind_text(st, 1, name.constData(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW)
            seq = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return seq;
}

// What a fixture cell must become: texts cut to our field's size (0: a memo).
QString expectedValue(const Cell& c, int size)
{
    if (std::holds_alternative<std::monostate>(c))
        return QStringLiteral("null");
    if (const auto* s = std::get_if<QString>(&c))
        return QStringLiteral("text:") + (size ? s->left(size) : *s);
    if (const auto* i = std::get_if<qint64>(&c))
        return QStringLiteral("int:%1").arg(*i);
    if (const auto* d = std::get_if<double>(&c))
        return QStringLiteral("real:%1").arg(*d, 0, 'g', 17);
    if (const auto* d = std::get_if<QDate>(&c))
        return QStringLiteral("text:") + d->toString(Qt::ISODate);
    return QStringLiteral("?");
}

QStringList expectedRows(const Table& t, const std::vector<int>& sizes)
{
    QStringList rows;
    for (const Row& r : t.rows) {
        if (std::holds_alternative<std::monostate>(r[0]))
            continue; // a row without an Id is not brought
        QStringList values;
        for (size_t i = 0; i < r.size(); ++i)
            values << expectedValue(r[i], sizes[i]);
        rows << values.join(u'|');
    }
    rows.sort(); // Ids have the same number of digits here: text order is Id order
    return rows;
}

const std::vector<int> kNomenSizes{0, 50, 150, 20, 0, 0, 0, 20, 50};
const std::vector<int> kPrihodSizes{0, 0, 0, 0, 10, 0};
const std::vector<int> kRashodSizes{0, 0, 10, 0, 0, 10, 15, 10, 0};

struct Firm {
    Table nomen = nomenTable(), prihod = prihodTable(), rashod = rashodTable();
};

// A firm's directory: full-size and over-size texts, blanks, Cyrillic, memos of
// every length, issues and reports, and one item whose balance does not follow its
// documents (id 102: stored 5, documents 3).
Firm firm(bool overSize)
{
    Firm f;
    if (overSize) { // the old program's tables may have wider fields than ours
        f.nomen.columns[1].size = 60;
        f.rashod.columns[6].size = 25;
    }
    const QString longMemo =
        QStringLiteral("Строка примечания о поставке, с подробностями.\r\n").repeated(200);
    f.nomen.rows = {
        {qint64(101), QStringLiteral("AB-1"), QStringLiteral("Стекло \"Ёлка\" 4 мм, o'key"),
         QStringLiteral("Россия"), 2.0, 7.5, QStringLiteral("хрупкое"), QStringLiteral("стекло"),
         QStringLiteral("Стёкла")},
        {qint64(102), QString(overSize ? 60 : 50, QChar(0x0416)), QString(150, QChar(0x044F)),
         Cell{}, Cell{}, 5.0, longMemo, Cell{}, Cell{}},
        {qint64(105), QStringLiteral("x"), Cell{}, Cell{}, 0.0, Cell{}, Cell{}, Cell{}, Cell{}},
    };
    f.prihod.rows = {
        {qint64(201), qint64(101), QDate(2003, 8, 5), 10.0, QStringLiteral("Поставщик"),
         QStringLiteral("первая партия")},
        {qint64(202), qint64(102), QDate(2024, 2, 29), 3.25, Cell{}, Cell{}},
        {qint64(203), qint64(999), QDate(1999, 12, 31), 1.0, QStringLiteral("Чужой"),
         QStringLiteral("Примечание средней длины: ") + QString(300, QChar(0x0431))},
    };
    f.rashod.rows = {
        {qint64(301), qint64(101), QStringLiteral("на заказ"), QDate(2003, 8, 6), 2.5,
         QStringLiteral("З-17"), QString(overSize ? 25 : 15, QChar(0x0411)),
         QStringLiteral("РАСХОД"), Cell{}},
        {qint64(302), qint64(101), QStringLiteral("списание"), QDate(2003, 8, 7), -1.0, Cell{},
         QStringLiteral("Цех"), QStringLiteral("ОТЧЕТ"), QStringLiteral("брак")},
        {qint64(303), qint64(102), Cell{}, QDate(2025, 1, 1), 0.25, Cell{}, Cell{},
         QStringLiteral("РАСХОД"), Cell{}},
    };
    return f;
}

void writeFirm(const QString& dir, const Firm& f, bool pxlib)
{
    QDir().mkpath(dir);
    const auto write = [&](const QString& name, const Table& t) {
        if (pxlib) {
            writePxlib(dir, name, t);
        } else {
            Layout l;
            l.versionId = 5;
            l.codePage = 866;
            l.blockKb = 1;
            l.recordsPerBlock = 1;
            l.shuffled = l.freeBlocks = true;
            writeOwn(dir, name, t, l);
        }
    };
    write(QStringLiteral("nomen"), f.nomen);
    write(QStringLiteral("prihod"), f.prihod);
    write(QStringLiteral("rashod"), f.rashod);
    // The side files as the old program left them, and companions that are not read.
    writeFile(QDir(dir).filePath(QStringLiteral("strani.txt")),
              QByteArray("\xd0\xee\xf1\xf1\xe8\xff\r\n"));
    writeFile(QDir(dir).filePath(QStringLiteral("offices.txt")),
              QByteArray("\xd6\xe5\xf5\r\n\xd1\xea\xeb\xe0\xe4\r\n"));
    writeFile(QDir(dir).filePath(QStringLiteral("nomen.ini")), QByteArray("40\r\n120\r\n300\r\n"));
    writeFile(QDir(dir).filePath(QStringLiteral("rashodniki.ini")), QByteArray("50\r\n"));
    writeFile(QDir(dir).filePath(QStringLiteral("nomen.VAL")), QByteArray(300, '\x01'));
    writeFile(QDir(dir).filePath(QStringLiteral("rashod.X02")), QByteArray(1000, '\x02'));
}

// Every file below a directory with its bytes and modification time.
QMap<QString, QPair<QByteArray, qint64>> snapshot(const QString& dir)
{
    QMap<QString, QPair<QByteArray, qint64>> s;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        quint64 id = 0;
        qint64 size = 0, mtimeNs = 0;
        proc::os::fileStamp(path, &id, &size, &mtimeNs);
        s.insert(QDir(dir).relativeFilePath(path), {readFile(path), mtimeNs});
    }
    return s;
}

void setReadOnly(const QString& dir, bool readOnly)
{
    QProcess::execute(
        QStringLiteral("chmod"),
        {QStringLiteral("-R"), readOnly ? QStringLiteral("a-w") : QStringLiteral("u+w"), dir});
}

// A fresh database on the test server, dropped at the end.
QString databaseName(const QString& tag)
{
    return QStringLiteral("mervano_px_%1_%2").arg(tag).arg(QCoreApplication::applicationPid());
}

// Converts `old` into a directory (or a server, read back into one) and returns it.
QString convert(const QString& old, const QString& root, const QString& admin, Run* run)
{
    const QString dir = QDir(root).filePath(QStringLiteral("new"));
    if (admin.isEmpty()) {
        *run = init({dir, QStringLiteral("--from-paradox"), old});
        return dir;
    }
    support::ServerDb server(admin, databaseName(QStringLiteral("conv")));
    *run = init(
        {QStringLiteral("--server"), server.conninfo(), QStringLiteral("--from-paradox"), old});
    if (run->code == 0) {
        const Run back = init({dir, QStringLiteral("--from-server"), server.conninfo()});
        if (back.code != 0)
            run->err += back.err;
    }
    return dir;
}

} // namespace

class ParadoxImportTest : public QObject {
    Q_OBJECT

private slots:
    void bringsEveryFieldOfEveryRow_data()
    {
        QTest::addColumn<bool>("pxlib");
        QTest::addColumn<bool>("server");
        QTest::newRow("pxlib, directory") << true << false;
        QTest::newRow("own writer (4.0, 866, scattered blocks), directory") << false << false;
        QTest::newRow("pxlib, server") << true << true;
        QTest::newRow("own writer, server") << false << true;
    }

    // Converting a read-only copy: every row and field arrives as written (texts cut
    // to our sizes), the side files byte for byte, the report names what came and
    // the item whose balance differs, and nothing of the old directory changes.
    void bringsEveryFieldOfEveryRow()
    {
        QFETCH(bool, pxlib);
        QFETCH(bool, server);
        const QString admin = server ? qEnvironmentVariable("MERVANO_TEST_PG") : QString();
        if (server && admin.isEmpty())
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server");
        QTemporaryDir tmp;
        const QString old = tmp.filePath(QStringLiteral("old"));
        const Firm f = firm(!pxlib);
        writeFirm(old, f, pxlib);
        setReadOnly(old, true);
        const auto before = snapshot(old);

        Run r;
        const QString dir = convert(old, tmp.path(), admin, &r);
        setReadOnly(old, false);
        QVERIFY2(r.code == 0, qPrintable(r.err + r.out));
        QCOMPARE(snapshot(old), before);
        QCOMPARE(QDir(old).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                 before.size());

        QCOMPARE(storedRows(dir, QStringLiteral("nomen")), expectedRows(f.nomen, kNomenSizes));
        QCOMPARE(storedRows(dir, QStringLiteral("prihod")), expectedRows(f.prihod, kPrihodSizes));
        QCOMPARE(storedRows(dir, QStringLiteral("rashod")), expectedRows(f.rashod, kRashodSizes));
        // Ids go on after the old table's counter (our writer's: one past the last
        // Id; pxlib leaves it 0): a deleted row's Id is not given out again.
        if (!server)
            QCOMPARE(lastId(dir, QStringLiteral("prihod")), pxlib ? 203 : 204);
        QStringList sides{QStringLiteral("strani.txt"), QStringLiteral("offices.txt")};
        if (!server)
            sides << QStringLiteral("nomen.ini") << QStringLiteral("rashodniki.ini");
        for (const QString& s : sides)
            QCOMPARE(readFile(QDir(dir).filePath(s)), readFile(QDir(old).filePath(s)));

        const QStringList expectedLines = {
            QStringLiteral("nomen.DB: строк 3, примечаний 2"),
            QStringLiteral("prihod.DB: строк 3, примечаний 2"),
            QStringLiteral("rashod.DB: строк 3, примечаний 1"),
            QStringLiteral("строк с позицией, которой нет в номенклатуре: 1"),
            QStringLiteral("пропущено строк: 0"),
            QStringLiteral("у 1 поз. остаток не равен приходу минус расход"),
            QStringLiteral("id=102"),
            QStringLiteral("остаток 5, по документам 3"),
            QStringLiteral("Остатки не пересчитаны"),
            QStringLiteral("\"пересчитать остатки ...\""),
        };
        for (const QString& line : expectedLines)
            QVERIFY2(r.out.contains(line),
                     qPrintable(line + QStringLiteral(" is not in:\n") + r.out));
        QCOMPARE(r.out.contains(QStringLiteral("обрезано по длине поля Artikul: 1")), !pxlib);
        QCOMPARE(r.out.contains(QStringLiteral("обрезано по длине поля Office: 1")), !pxlib);
        QVERIFY2(!r.out.contains(QStringLiteral("id=101")), qPrintable(r.out));
    }

    // Rows without an Id or with one already taken are left out and named, with
    // the block; the rest comes over.
    void leavesOutRowsWithoutAUsableId()
    {
        QTemporaryDir tmp;
        const QString old = tmp.filePath(QStringLiteral("old"));
        Firm f = firm(false);
        f.prihod.rows.push_back({Cell{}, qint64(101), QDate(2003, 8, 8), 1.0, Cell{}, Cell{}});
        f.prihod.rows.push_back({qint64(202), qint64(101), QDate(2003, 8, 9), 2.0, Cell{}, Cell{}});
        writeFirm(old, f, false);
        const Run r =
            init({tmp.filePath(QStringLiteral("new")), QStringLiteral("--from-paradox"), old});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("prihod.DB: строк 3,")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("пропущено строк: 2")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("пустой Id")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("Id 202 уже был")), qPrintable(r.out));
        f.prihod.rows.resize(3);
        QCOMPARE(storedRows(tmp.filePath(QStringLiteral("new")), QStringLiteral("prihod")),
                 expectedRows(f.prihod, kPrihodSizes));
    }

    // A damaged table stops the conversion with its message, and nothing is written:
    // no new directory, no table on the server.
    void aDamagedTableWritesNothing_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("named");
        QTest::newRow("cut at a block border") << 0 << false << "rashod.DB";
        QTest::newRow("a wrong block link") << 1 << false << "блок";
        QTest::newRow("a field count over the file") << 2 << false << "полей";
        QTest::newRow("a memo file cut") << 3 << false << "nomen.MB";
        QTest::newRow("no such table") << 4 << false << "prihod.DB";
        QTest::newRow("a wrong block link, server") << 1 << true << "блок";
    }

    void aDamagedTableWritesNothing()
    {
        QFETCH(int, damage);
        QFETCH(bool, server);
        QFETCH(QString, named);
        const QString admin = server ? qEnvironmentVariable("MERVANO_TEST_PG") : QString();
        if (server && admin.isEmpty())
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server");
        QTemporaryDir tmp;
        const QString old = tmp.filePath(QStringLiteral("old"));
        writeFirm(old, firm(false), false);
        const QString rashod = QDir(old).filePath(QStringLiteral("rashod.DB"));
        QByteArray bytes = readFile(rashod);
        const int headerSize =
            int(uchar(bytes[offset::headerSize])) | int(uchar(bytes[offset::headerSize + 1])) << 8;
        const int first = int(uchar(bytes[offset::firstBlock]));
        switch (damage) {
        case 0:
            bytes.truncate(headerSize + 2 * 1024);
            break;
        case 1:
            bytes[headerSize + (first - 1) * 1024] = char(first);
            break; // links to itself
        case 2:
            bytes[offset::fieldCount] = char(0x84), bytes[offset::fieldCount + 1] = char(0x03);
            break; // 900
        case 3: {
            const QString mb = QDir(old).filePath(QStringLiteral("nomen.MB"));
            writeFile(mb, readFile(mb).left(5000));
            break;
        }
        case 4:
            QFile::remove(QDir(old).filePath(QStringLiteral("prihod.DB")));
            break;
        }
        if (damage <= 2)
            writeFile(rashod, bytes);
        const QString dir = tmp.filePath(QStringLiteral("new"));
        Run r;
        if (server) {
            support::ServerDb db(admin, databaseName(QStringLiteral("dmg")));
            r = init(
                {QStringLiteral("--server"), db.conninfo(), QStringLiteral("--from-paradox"), old});
            QVERIFY2(db::server::firstValue(
                         db.conninfo(), {},
                         QStringLiteral("select count(*) from pg_tables where schemaname = "
                                        "current_schema()"))
                             .toInt()
                         == 0,
                     "tables were made on the server");
        } else {
            r = init({dir, QStringLiteral("--from-paradox"), old});
        }
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(named) && r.err.contains(QStringLiteral("ничего не записано")),
                 qPrintable(r.err));
        QVERIFY2(!QFileInfo::exists(dir), "the new directory was made");
    }

    // The new directory must be a new one: never the old one or inside it, and
    // never over tables that are there.
    void refusesToWriteIntoTheOldDirectoryOrOverTables()
    {
        QTemporaryDir tmp;
        const QString old = tmp.filePath(QStringLiteral("old"));
        writeFirm(old, firm(false), false);
        const auto before = snapshot(old);
        for (const QString& target : {old, QDir(old).filePath(QStringLiteral("new"))}) {
            const Run r = init({target, QStringLiteral("--from-paradox"), old});
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("вне старого")), qPrintable(r.err));
        }
        QCOMPARE(snapshot(old), before);
        QVERIFY(!QFileInfo::exists(QDir(old).filePath(QStringLiteral("new"))));

        const QString taken = tmp.filePath(QStringLiteral("taken"));
        QDir().mkpath(taken);
        writeFile(QDir(taken).filePath(QStringLiteral("nomen.DB")), "keep");
        const Run r = init({taken, QStringLiteral("--from-paradox"), old});
        QCOMPARE(r.code, 1);
        QCOMPARE(readFile(QDir(taken).filePath(QStringLiteral("nomen.DB"))), QByteArray("keep"));
        QCOMPARE(QDir(taken).entryList(QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(ParadoxImportTest)
#include "test_paradox_import.moc"
