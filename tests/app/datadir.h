#pragma once
// A temporary data directory with the tables made by raw SQL, so that what the
// program does at start is all that touches them.
#include "platform/db/database.h"
#include "store/tables.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace appfix {

// Runs statements on a table file; returns the first error, empty on success.
inline QString rawExec(const QString& file, const QStringList& statements)
{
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

// Makes the named tables in `dir`; returns the first error, empty on success.
inline QString makeTables(const QString& dir, const QStringList& tables)
{
    store::declareTables();
    for (const QString& t : tables) {
        QStringList st = store::createStatements(t);
        st << QStringLiteral("PRAGMA user_version=%1").arg(store::kFormatVersion);
        const QString err = rawExec(QDir(dir).filePath(store::schema().fileName(t)), st);
        if (!err.isEmpty())
            return err;
    }
    return {};
}

} // namespace appfix
