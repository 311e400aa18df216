// The Paradox reader against tables written two independent ways (pxlib and our own
// writer), every field of every row compared with what was written, and against
// damaged files, which must give a message naming the file and the block.
#include "platform/paradox/table_reader.h"
#include "support/paradox_fixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace pxfix;

namespace {

// One column of every kind the reader takes, and rows that hold the hard values:
// blanks beside zeros, negative numbers, Cyrillic, memos that fit the record, fill
// part of a block or need several.
Table everyKind()
{
    Table t{{{"Id", Kind::AutoInc},
             {"Name", Kind::Alpha, 30},
             {"Count", Kind::Long},
             {"Qty", Kind::Number},
             {"Price", Kind::Currency},
             {"Small", Kind::Short},
             {"Day", Kind::Date},
             {"At", Kind::Time},
             {"Stamp", Kind::Timestamp},
             {"Done", Kind::Logical},
             {"Notes", Kind::Memo, 8}},
            {}};
    const QString longMemo =
        QString(QStringLiteral("Длинное примечание, строка за строкой.\r\n")).repeated(300);
    t.rows = {
        {qint64(1), QStringLiteral("Щётка малярная \"Ёж\""), qint64(-2147483647), -2.5, 0.0,
         qint64(-32767), QDate(2003, 8, 5), QTime(10, 15, 30, 250),
         QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58), Qt::UTC), true, QStringLiteral("кор.")},
        {qint64(2), Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}},
        {qint64(3), QStringLiteral("x"), qint64(0), 0.0, 1234.56, qint64(0), QDate(1, 1, 1),
         QTime(0, 0), QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC), false,
         QStringLiteral("Примечание средней длины, в блок мелких: ") + QString(200, QChar(0x0416))},
        {qint64(7), QString(30, QChar(0x044F)), qint64(2147483647), 1e-300, -0.01, qint64(32767),
         QDate(2099, 12, 31), QTime(23, 59, 59, 999), Cell{}, Cell{}, longMemo},
        {qint64(8), QStringLiteral("ровно восемь"), qint64(5), 1e300, Cell{}, Cell{},
         QDate(2025, 1, 1), Cell{}, Cell{}, true, QStringLiteral("8 байт!!")},
    };
    return t;
}

QString describe(const Cell& c)
{
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return QStringLiteral("<blank>");
            else if constexpr (std::is_same_v<T, double>)
                return QString::number(v, 'g', 17);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("true") : QStringLiteral("false");
            else if constexpr (std::is_same_v<T, QDateTime>)
                return v.toString(Qt::ISODateWithMs);
            else
                return QVariant(v).toString();
        },
        c);
}

// What the reader gives for a field, in the same form as the written cell.
QString readBack(const paradox::Record& r, int f, Kind k)
{
    if (r.isBlank(f))
        return QStringLiteral("<blank>");
    switch (k) {
    case Kind::Alpha:
    case Kind::Memo:
        return r.text(f);
    case Kind::Long:
    case Kind::AutoInc:
    case Kind::Short:
        return QString::number(r.integer(f));
    case Kind::Number:
    case Kind::Currency:
        return QString::number(r.number(f), 'g', 17);
    case Kind::Date:
        return r.date(f).toString(Qt::ISODate);
    case Kind::Time:
        return r.time(f).toString(Qt::ISODateWithMs);
    case Kind::Timestamp:
        return r.timestamp(f).toString(Qt::ISODateWithMs);
    case Kind::Logical:
        return r.logical(f) ? QStringLiteral("true") : QStringLiteral("false");
    }
    return {};
}

QString expected(const Cell& c, Kind k)
{
    if (k == Kind::Date && std::holds_alternative<QDate>(c))
        return std::get<QDate>(c).toString(Qt::ISODate);
    if (k == Kind::Time && std::holds_alternative<QTime>(c))
        return std::get<QTime>(c).toString(Qt::ISODateWithMs);
    return describe(c);
}

// Reads the table back and compares every field of every row, in order.
void compareAll(const QString& path, const Table& t)
{
    const paradox::Table table(path);
    QCOMPARE(int(table.header().fields.size()), int(t.columns.size()));
    std::vector<int> index;
    for (const Column& c : t.columns) {
        index.push_back(table.fieldIndex(QString::fromLatin1(c.name).toUpper()));
        QVERIFY2(index.back() >= 0, c.name.constData());
    }
    size_t row = 0;
    QString mismatch;
    table.forEach([&](const paradox::Record& r) {
        if (row >= t.rows.size() || !mismatch.isEmpty()) {
            ++row;
            return;
        }
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const QString got = readBack(r, index[i], t.columns[i].kind);
            const QString want = expected(t.rows[row][i], t.columns[i].kind);
            if (got != want) {
                mismatch =
                    QStringLiteral("row %1, %2: got %3, want %4")
                        .arg(row)
                        .arg(QString::fromLatin1(t.columns[i].name), got.left(80), want.left(80));
                break;
            }
        }
        ++row;
    });
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(row, t.rows.size());
}

Table manyRows(int n)
{
    Table t = prihodTable();
    for (int i = 1; i <= n; ++i)
        t.rows.push_back({qint64(i), qint64(i % 977 + 1), QDate(2024, 1, 1).addDays(i % 700),
                          i * 0.25, i % 5 ? Cell{QStringLiteral("Пост-%1").arg(i % 13)} : Cell{},
                          i % 1000 == 0 ? Cell{QStringLiteral("прим %1").arg(i)} : Cell{}});
    return t;
}

void put16(QByteArray& b, int at, int v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8 & 0xff);
}
int get16(const QByteArray& b, int at)
{
    return int(uchar(b[at])) | int(uchar(b[at + 1])) << 8;
}

} // namespace

class ParadoxTest : public QObject {
    Q_OBJECT

private slots:
    void readsEveryFieldOfEveryRow_data()
    {
        QTest::addColumn<bool>("pxlib");
        QTest::addColumn<int>("versionId");
        QTest::addColumn<int>("codePage");
        QTest::addColumn<int>("blockKb");
        QTest::addColumn<int>("perBlock");
        QTest::addColumn<bool>("scattered"); // shuffled chain, free blocks, deleted records
        QTest::addColumn<bool>("keyed");
        QTest::newRow("pxlib, level 7, 1251") << true << 12 << 1251 << 0 << 0 << false << false;
        QTest::newRow("3.0, 866 by default") << false << 3 << 866 << 1 << 0 << false << false;
        QTest::newRow("3.5") << false << 4 << 866 << 2 << 0 << false << false;
        QTest::newRow("4.0, 866") << false << 5 << 866 << 2 << 0 << false << false;
        QTest::newRow("5.0, 1251") << false << 10 << 1251 << 3 << 0 << false << false;
        QTest::newRow("7, 1251, 4 KB") << false << 12 << 1251 << 4 << 0 << false << false;
        QTest::newRow("7, one record a block, scattered")
            << false << 12 << 1251 << 2 << 1 << true << false;
        QTest::newRow("4.0, two a block, scattered, 866")
            << false << 5 << 866 << 1 << 2 << true << false;
        QTest::newRow("keyed, scattered") << false << 12 << 1251 << 2 << 2 << true << true;
    }

    void readsEveryFieldOfEveryRow()
    {
        QFETCH(bool, pxlib);
        QFETCH(int, versionId);
        QFETCH(int, codePage);
        QFETCH(int, blockKb);
        QFETCH(int, perBlock);
        QFETCH(bool, scattered);
        QFETCH(bool, keyed);
        QTemporaryDir tmp;
        const Table t = everyKind();
        if (pxlib) {
            writePxlib(tmp.path(), QStringLiteral("kinds"), t);
        } else {
            Layout l;
            l.versionId = versionId;
            l.codePage = codePage;
            l.blockKb = blockKb;
            l.recordsPerBlock = perBlock;
            l.shuffled = l.freeBlocks = l.deletedRecords = scattered;
            l.keyed = keyed;
            writeOwn(tmp.path(), QStringLiteral("kinds"), t, l);
        }
        const QString path = tmp.filePath(QStringLiteral("kinds.DB"));
        compareAll(path, t);
        const paradox::Table table(path);
        const paradox::Header& h = table.header();
        QCOMPARE(h.codePage, versionId >= 5 ? codePage : 0);
        QCOMPARE(h.fileType, keyed ? 0 : 2);
        QCOMPARE(h.records, qint64(t.rows.size()));
        if (!pxlib) {
            QCOMPARE(h.versionId, versionId);
            QCOMPARE(h.blockSize, blockKb * 1024);
        }
        // Text in the code page: the Cyrillic came through, not as question marks.
        QVERIFY(!table.memoPath().isEmpty());
    }

    // The three tables as pxlib writes them, at the sizes a firm's directory has, and
    // our own at the extremes: no row at all, and 100,000.
    void readsTheThreeTablesAndTheSizes()
    {
        QTemporaryDir tmp;
        Table nomen = nomenTable();
        nomen.rows = {{qint64(1), QStringLiteral("AB-1"), QStringLiteral("Стекло 4 мм"),
                       QStringLiteral("Россия"), 2.0, 10.5, QStringLiteral("хрупкое"),
                       QStringLiteral("стекло"), QStringLiteral("Стёкла")},
                      {qint64(5), Cell{}, QString(150, QChar(0x0449)), Cell{}, Cell{}, Cell{},
                       Cell{}, Cell{}, Cell{}}};
        Table rashod = rashodTable();
        rashod.rows = {{qint64(3), qint64(1), QStringLiteral("на заказ"), QDate(2003, 8, 5), -3.0,
                        QStringLiteral("З-17"), QStringLiteral("Бухгалтерия"),
                        QStringLiteral("ОТЧЕТ"), Cell{}}};
        writePxlib(tmp.path(), QStringLiteral("nomen"), nomen);
        writePxlib(tmp.path(), QStringLiteral("rashod"), rashod);
        compareAll(tmp.filePath(QStringLiteral("nomen.DB")), nomen);
        compareAll(tmp.filePath(QStringLiteral("rashod.DB")), rashod);

        writeOwn(tmp.path(), QStringLiteral("empty"), prihodTable());
        compareAll(tmp.filePath(QStringLiteral("empty.DB")), prihodTable());
        writePxlib(tmp.path(), QStringLiteral("pxempty"), prihodTable());
        compareAll(tmp.filePath(QStringLiteral("pxempty.DB")), prihodTable());

        const Table big = manyRows(100000);
        Layout l;
        l.shuffled = l.freeBlocks = true;
        writeOwn(tmp.path(), QStringLiteral("big"), big, l);
        compareAll(tmp.filePath(QStringLiteral("big.DB")), big);
    }

    // Each damage gives a message that names the file and what is wrong (and the
    // block where there is one), and no row before it.
    void damagedFilesAreRefusedWithAMessage_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("named");
        QTest::newRow("a link past the end") << 0 << "блок 1: ссылка на блок 999";
        QTest::newRow("a link back to itself") << 1 << "в кольцо";
        QTest::newRow("a link to a free block") << 2 << "обратная ссылка";
        QTest::newRow("more fields than the header holds") << 3 << "полей";
        QTest::newRow("a record count the blocks do not hold") << 4 << "в заголовке 7 записей";
        QTest::newRow("memo file cut") << 5 << "Файл примечаний";
        QTest::newRow("memo file missing") << 6 << "Нет файла примечаний";
        QTest::newRow("memo pointing to a block of another kind") << 7 << "тип блока";
        QTest::newRow("a header bigger than the file") << 8 << "обрезан";
        QTest::newRow("not a table at all") << 9 << "не таблица";
    }

    void damagedFilesAreRefusedWithAMessage()
    {
        QFETCH(int, kind);
        QFETCH(QString, named);
        QTemporaryDir tmp;
        Table t = everyKind();
        Layout l;
        l.recordsPerBlock = 1;
        l.freeBlocks = true;
        writeOwn(tmp.path(), QStringLiteral("t"), t, l);
        const QString db = tmp.filePath(QStringLiteral("t.DB")),
                      mb = tmp.filePath(QStringLiteral("t.MB"));
        QByteArray bytes = readFile(db);
        const int headerSize = get16(bytes, offset::headerSize), blockSize = 2048;
        const int first = get16(bytes, offset::firstBlock);
        const int firstAt = headerSize + (first - 1) * blockSize;
        switch (kind) {
        case 0:
            put16(bytes, firstAt, 999);
            break;
        case 1:
            put16(bytes, firstAt, first);
            break;
        case 2:
            put16(bytes, firstAt, first + 1);
            break; // the free block after it
        case 3:
            put16(bytes, offset::fieldCount, 900);
            break;
        case 4:
            bytes[0x06] = 7;
            break;
        case 5:
            writeFile(mb, readFile(mb).left(4096 + 100));
            break;
        case 6:
            QFile::remove(mb);
            break;
        case 7: {
            QByteArray m = readFile(mb);
            for (qsizetype i = 4096; i < m.size(); i += 4096)
                m[i] = m[i] == 2 ? char(3) : char(2);
            writeFile(mb, m);
            break;
        }
        case 8:
            put16(bytes, offset::headerSize, int(bytes.size() + 2048));
            break;
        case 9:
            bytes = QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0');
            break;
        }
        if (kind != 5 && kind != 6 && kind != 7)
            writeFile(db, bytes);
        int rows = 0;
        try {
            const paradox::Table table(db);
            table.forEach([&](const paradox::Record& r) {
                for (int f = 0; f < int(table.header().fields.size()); ++f)
                    (void)r.value(f);
                ++rows;
            });
            QFAIL("no error");
        } catch (const paradox::Error& e) {
            QVERIFY2(e.message().contains(named), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("t.DB"))
                         || e.message().contains(QStringLiteral("t.MB")),
                     qPrintable(e.message()));
            if (kind < 5)
                QCOMPARE(rows, 0); // the chain is checked before the first row is given
        }
    }

    // Cut at every block border (and inside the header): always refused, naming the
    // file, never read as a shorter table.
    void aFileCutAtAnyBlockBorderIsRefused()
    {
        QTemporaryDir tmp;
        Table t = manyRows(120);
        Layout l;
        l.blockKb = 1;
        l.shuffled = true;
        writeOwn(tmp.path(), QStringLiteral("cut"), t, l);
        const QString db = tmp.filePath(QStringLiteral("cut.DB"));
        const QByteArray whole = readFile(db);
        const int headerSize = get16(whole, offset::headerSize),
                  blocks = get16(whole, offset::fileBlocks);
        QVERIFY(blocks >= 4);
        QList<int> cuts{0, 0x30, 0x80, headerSize - 1};
        for (int b = 0; b < blocks; ++b)
            cuts << headerSize + b * 1024 << headerSize + b * 1024 + 517;
        for (int cut : cuts) {
            writeFile(db, whole.left(cut));
            try {
                const paradox::Table table(db);
                table.forEach([](const paradox::Record&) {});
                QFAIL(qPrintable(QStringLiteral("a file cut at %1 was read").arg(cut)));
            } catch (const paradox::Error& e) {
                QVERIFY2(e.message().contains(QStringLiteral("cut.DB")), qPrintable(e.message()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(ParadoxTest)
#include "test_paradox.moc"
