#include "support/datadir.h"

#include "platform/db/database.h"
#include "platform/db/server.h"
#include "platform/db/tablefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStringDecoder>
#include <QStringEncoder>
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
                if (tables.contains(t.name, Qt::CaseInsensitive))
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
    QStringDecoder dec("windows-1251");
    QString text = dec(bytes);
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    return text.isEmpty() && bytes.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

void DataDir::writeCp1251(const QString& name, const QString& text) const
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QStringEncoder enc("windows-1251");
    f.write(enc(text));
}

void DataDir::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace support
