#include "support/datadir.h"
#include "support/codepages.h"

#include "platform/db/database.h"
#include "platform/db/server.h"
#include "platform/db/tablefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <cstdlib>

namespace support {

namespace {
QString g_serverDb;
int g_databases = 0;

void dropServerDatabase()
{
    if (g_serverDb.isEmpty())
        return;
    db::Database::instance().closeAll();
    try {
        db::server::dropDatabase(qEnvironmentVariable("MERVANO_TEST_PG"),
                                 QStringLiteral("mervano_t%1_%2").arg(QCoreApplication::applicationPid()).arg(g_databases));
    } catch (const db::Error&) {
    }
    g_serverDb.clear();
}
} // namespace

bool onServer()
{
    return qEnvironmentVariable("MERVANO_TEST_ENGINE") == QLatin1String("postgresql");
}

QString serverDatabase()
{
    return g_serverDb;
}

QString makeTables(const QString& dir, const QStringList& tables)
{
    store::declareTables();
    if (onServer()) {
        const QString admin = qEnvironmentVariable("MERVANO_TEST_PG");
        if (admin.isEmpty())
            return QStringLiteral("MERVANO_TEST_PG is not set");
        dropServerDatabase();
        const QString name = QStringLiteral("mervano_t%1_%2").arg(QCoreApplication::applicationPid()).arg(++g_databases);
        try {
            db::server::createDatabase(admin, name);
            g_serverDb = db::server::withDatabase(admin, name);
            db::server::create(g_serverDb, store::schema(), {});
        } catch (const db::Error& e) {
            return e.message();
        }
        static const bool dropAtExit = [] {
            std::atexit([] { dropServerDatabase(); });
            return true;
        }();
        (void)dropAtExit;
        db::Database::instance().setServer(g_serverDb);
        try {
            for (const db::TableDef& t : store::schema().tables) {
                // The history stays: the triggers of the others write into it.
                if (tables.contains(t.name, Qt::CaseInsensitive) || t.journal)
                    continue;
                db::Database::instance().execRaw(QStringLiteral("DROP TABLE ") + t.name);
                for (const db::KeptSumDef& k : t.keptSums) // lives in the table's file on SQLite
                    db::Database::instance().execRaw(QStringLiteral("DROP TABLE ") + k.name);
            }
        } catch (const db::Error& e) {
            return e.message();
        }
        db::Database::instance().closeAll();
        return {};
    }
    try {
        for (const QString& t : tables) {
            const db::TableDef* def = store::schema().table(t);
            if (!def)
                return QStringLiteral("no table ") + t;
            db::NewTableFile file(dir, *def, store::kFormatVersion);
            file.finish();
            file.publish();
        }
    } catch (const db::Error& e) {
        return e.message();
    }
    return {};
}

QString execOnFile(const QString& file, const QStringList& statements)
{
    if (onServer()) {
        try {
            for (const QString& s : statements)
                db::Database::instance().execRaw(s);
        } catch (const db::Error& e) {
            return e.message();
        }
        return {};
    }
    sqlite3* h = nullptr;
    if (sqlite3_open(QFile::encodeName(file).constData(), &h) != SQLITE_OK) {
        sqlite3_close(h);
        return QStringLiteral("cannot open ") + file;
    }
    QString error;
    for (const QString& s : statements) {
        char* err = nullptr;
        if (sqlite3_exec(h, s.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            error = QString::fromUtf8(err) + QStringLiteral(" in ") + s;
            sqlite3_free(err);
            break;
        }
    }
    sqlite3_close(h);
    return error;
}

void mustExec(const QString& file, const QStringList& statements)
{
    const QString err = execOnFile(file, statements);
    if (!err.isEmpty())
        QFAIL(qPrintable(QStringLiteral("raw sql failed: ") + err));
}

QVariant readFromFile(const QString& file, const QString& sql)
{
    if (onServer()) {
        try {
            // Another connection, as raw SQLite is beside the files.
            const QVariant v = db::server::firstValue(g_serverDb, store::schema(), sql);
            if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double)
                return v.toDouble();
            return v;
        } catch (const db::Error& e) {
            return e.message();
        }
    }
    sqlite3* h = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    QVariant out = QStringLiteral("<no row>");
    if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        out = QString::fromUtf8(sqlite3_errmsg(h));
    else if (sqlite3_step(st) == SQLITE_ROW) {
        switch (sqlite3_column_type(st, 0)) {
        case SQLITE_NULL:
            out = QVariant();
            break;
        case SQLITE_FLOAT:
        case SQLITE_INTEGER:
            out = sqlite3_column_double(st, 0);
            break;
        default:
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

void execOnProgram(const QString& sql)
{
    db::Database::instance().beforeWrite();
    db::Database::instance().execRaw(sql);
}

void useDirectory(const QString& dir)
{
    db::Database::instance().closeAll();
    db::Database::instance().setDirectory(dir);
    db::Database::instance().setServer(g_serverDb);
}

void preferIndexesOnServer(const QString& dir)
{
    if (!onServer())
        return;
    const QString name = readFromFile({}, QStringLiteral("SELECT current_database()")).toString();
    execOnProgram(QStringLiteral("ALTER DATABASE \"%1\" SET enable_seqscan = off").arg(name));
    useDirectory(dir);
}

void pinRussianLocale()
{
    QLocale ru(QLocale::Russian, QLocale::Russia);
    ru.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(ru);
}

DataDir::DataDir(const QHash<QString, QStringList>& fill) : path_(dir_.path())
{
    if (!dir_.isValid())
        qFatal("fixture: no temporary directory");
    QString err = makeTables(path_);
    for (auto it = fill.cbegin(); it != fill.cend() && err.isEmpty(); ++it)
        err = exec(it.key(), it.value());
    if (!err.isEmpty())
        qFatal("fixture: %s", qPrintable(err));
    enter();
}

DataDir::DataDir(const Demo& demo) : path_(dir_.filePath(QStringLiteral("demo")))
{
    if (!dir_.isValid())
        qFatal("fixture: no temporary directory");
    if (QProcess::execute(demo.initProgram, {path_, QStringLiteral("--demo")}) != 0)
        qFatal("fixture: %s did not make the demo data", qPrintable(demo.initProgram));
    store::declareTables();
    enter();
}

DataDir::~DataDir()
{
    db::Database::instance().closeAll();
    QDir::setCurrent(previous_);
}

void DataDir::enter()
{
    previous_ = QDir::currentPath();
    if (!QDir::setCurrent(path_))
        qFatal("fixture: cannot enter %s", qPrintable(path_));
    useDirectory(path_);
}

QString DataDir::path(const QString& name) const
{
    return QDir(path_).filePath(name);
}

QString DataDir::exec(const QString& table, const QStringList& statements) const
{
    db::Database::instance().closeAll();
    const QString file = store::schema().fileName(table);
    if (file.isEmpty())
        return QStringLiteral("no table ") + table;
    return execOnFile(path(file), statements);
}

QStringList DataDir::readCp1251(const QString& name, bool* crlf) const
{
    QFile f(path(name));
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    const QByteArray bytes = f.readAll();
    if (crlf)
        *crlf = bytes.isEmpty() || (bytes.endsWith("\r\n") && bytes.count('\n') == bytes.count("\r\n"));
    QString text = support::fromCodePage(bytes, 1251);
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    return text.isEmpty() && bytes.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

void DataDir::writeCp1251(const QString& name, const QString& text) const
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(support::toCodePage(text, 1251));
}

void DataDir::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Damages one key of an index, as a bad page does, in a way the quick check does not
// see: a text byte of the middle cell of the index's first leaf page is changed.
QString damageIndexKey(const QString& file, const QString& index)
{
    const QVariant root = readFromFile(
        file, QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = '%1'").arg(index));
    QFile f(file);
    if (!root.isValid() || !f.open(QIODevice::ReadWrite))
        return QStringLiteral("no index %1 in %2").arg(index, file);
    QByteArray b = f.readAll();
    auto u8 = [&](qsizetype at) { return int(quint8(b[at])); };
    auto u16 = [&](qsizetype at) { return (u8(at) << 8) | u8(at + 1); };
    auto varint = [&](qsizetype& at) {
        quint64 v = 0;
        for (int k = 0; k < 9; ++k) {
            const int c = u8(at++);
            if (k == 8)
                return (v << 8) | quint64(c);
            v = (v << 7) | quint64(c & 0x7f);
            if (c < 0x80)
                break;
        }
        return v;
    };
    const int pageSize = u16(16) == 1 ? 65536 : u16(16);
    qsizetype page = root.toLongLong(), base = 0, hdr = 0;
    for (;;) {
        base = (page - 1) * pageSize;
        hdr = base + (page == 1 ? 100 : 0);
        if (u8(hdr) == 0x0a)
            break;
        if (u8(hdr) != 0x02)
            return QStringLiteral("index %1: page %2 is no index page").arg(index).arg(page);
        const qsizetype cell = base + u16(hdr + 12);
        page = (u8(cell) << 24) | (u8(cell + 1) << 16) | (u8(cell + 2) << 8) | u8(cell + 3);
    }
    const int cells = u16(hdr + 3);
    qsizetype p = base + u16(hdr + 8 + 2 * (cells / 2));
    varint(p); // payload size
    const qsizetype start = p;
    const quint64 headerSize = varint(p);
    qsizetype value = start + qsizetype(headerSize);
    while (p < start + qsizetype(headerSize)) {
        const quint64 t = varint(p);
        if (t >= 15 && t % 2 == 1) { // a text of one byte or more
            b[value] = char(b[value] ^ 0x01);
            f.seek(0);
            f.write(b);
            return {};
        }
        static const int sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        value += t < 10 ? sizes[t] : qsizetype((t - 12) / 2);
    }
    return QStringLiteral("index %1: no text in its key").arg(index);
}

} // namespace support
