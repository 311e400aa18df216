#pragma once
// A data directory for the list-window tests: the three tables made and filled by
// raw SQL, the working directory moved there (the column-width files and "SQL.err"
// lie in it), the engine pointed at it and the locale pinned.
#include "platform/db/database.h"
#include "store/tables.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace listfix {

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

class DataDir {
public:
    // Makes the tables and runs `fill` (table name -> statements) on them.
    explicit DataDir(const QHash<QString, QStringList>& fill = {})
    {
        QLocale ru(QLocale::Russian, QLocale::Russia);
        ru.setNumberOptions(QLocale::OmitGroupSeparator);
        QLocale::setDefault(ru);
        store::declareTables();
        for (const QString& t : store::schema().tableNames()) {
            QStringList st = store::createStatements(t);
            st << QStringLiteral("PRAGMA user_version=%1").arg(store::kFormatVersion);
            st << fill.value(t);
            const QString err = rawExec(path(store::schema().fileName(t)), st);
            if (!err.isEmpty())
                qFatal("fixture: %s", qPrintable(err));
        }
        previous_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        db::Database::instance().closeAll();
        db::Database::instance().setDirectory(dir_.path());
    }
    ~DataDir()
    {
        db::Database::instance().closeAll();
        QDir::setCurrent(previous_);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // A side file's lines as the program wrote them: CP1251, CR LF.
    QStringList readCp1251(const QString& name, bool* crlf = nullptr) const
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
    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Cyrillic cannot go through QTest::keyClicks; a text box takes it per character.
inline QString longCyrillic(int n) { return QString(n, QChar(0x0416)); }

} // namespace listfix
