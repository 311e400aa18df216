#pragma once
// A fresh data directory with the three tables, filled by raw SQL so that the
// engine under test does not build its own fixture.
#include "platform/db/database.h"
#include "store/tables.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace fixture {

inline void rawExec(const QString& file, const QStringList& statements)
{
    sqlite3* h = nullptr;
    QVERIFY2(sqlite3_open(QFile::encodeName(file).constData(), &h) == SQLITE_OK, "open");
    for (const QString& s : statements) {
        char* err = nullptr;
        if (sqlite3_exec(h, s.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QByteArray msg = QByteArray("raw sql failed: ") + err + " in " + s.toUtf8();
            sqlite3_free(err);
            sqlite3_close(h);
            QFAIL(msg.constData());
        }
    }
    sqlite3_close(h);
}

inline void makeTables(const QString& dir, const QStringList& tables = store::schema().tableNames())
{
    store::declareTables();
    for (const QString& t : tables) {
        QStringList st = store::createStatements(t);
        st << QStringLiteral("PRAGMA user_version=%1").arg(store::kFormatVersion);
        rawExec(QDir(dir).filePath(store::schema().fileName(t)), st);
    }
}

// Points the engine at a new directory; the QTemporaryDir must outlive the test.
inline void useDirectory(const QString& dir)
{
    db::Database::instance().closeAll();
    db::Database::instance().setDirectory(dir);
}

inline void pinRussianLocale()
{
    QLocale ru(QLocale::Russian, QLocale::Russia);
    ru.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(ru);
}

} // namespace fixture
