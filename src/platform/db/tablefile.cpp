#include "platform/db/tablefile.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace db {

namespace {

constexpr int kFormatVersion = 1;

} // namespace

QString tableFileProblem(const QString& path, const QString& table)
{
    const QString file = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("файл \"%1\" не читается: %2").arg(file, f.errorString());
    const QByteArray header = f.read(100);
    const qint64 size = f.size();
    f.close();
    if (!header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return QStringLiteral("файл \"%1\" не является таблицей базы данных").arg(file);
    if (header.size() < 100)
        return QStringLiteral("файл \"%1\" обрезан").arg(file);
    auto be = [&](int at, int n) {
        quint32 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | static_cast<quint8>(header[at + i]);
        return v;
    };
    const quint32 pageSize = be(16, 2) == 1 ? 65536u : be(16, 2);
    // The header's page count holds only while both change counters agree.
    if (be(24, 4) == be(92, 4) && pageSize >= 512 && size < qint64(pageSize) * be(28, 4))
        return QStringLiteral("файл \"%1\" обрезан: %2 байт из %3")
            .arg(file)
            .arg(size)
            .arg(qint64(pageSize) * be(28, 4));

    sqlite3* h = nullptr;
    // immutable: no journal is looked for or made, nothing is written.
    const QByteArray uri =
        QByteArray("file:")
        + QFile::encodeName(QFileInfo(path).absoluteFilePath()).toPercentEncoding("/")
        + "?mode=ro&immutable=1";
    int rc = sqlite3_open_v2(uri.constData(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    auto query = [&](const QByteArray& sql, QString* first, int* rows) {
        sqlite3_stmt* st = nullptr;
        int r = sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr);
        int n = 0;
        if (r == SQLITE_OK) {
            while ((r = sqlite3_step(st)) == SQLITE_ROW) {
                if (n++ == 0 && first)
                    *first = QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            }
        }
        sqlite3_finalize(st);
        if (rows)
            *rows = n;
        return r == SQLITE_DONE ? SQLITE_OK : r;
    };
    QString problem;
    QString value;
    int rows = 0;
    if (rc != SQLITE_OK) {
        problem = QStringLiteral("файл \"%1\" не открывается: %2")
                      .arg(file, QString::fromUtf8(sqlite3_errstr(rc)));
    } else if ((rc = query("PRAGMA user_version", &value, nullptr)) != SQLITE_OK) {
        problem = QStringLiteral("файл \"%1\" не является таблицей базы данных или повреждён (%2)")
                      .arg(file, QString::fromUtf8(sqlite3_errmsg(h)));
    } else if (value.toInt() != kFormatVersion) {
        problem =
            QStringLiteral("таблица \"%1\" другой версии (%2), программа работает с версией %3")
                .arg(file, value)
                .arg(kFormatVersion);
    } else if (query("PRAGMA integrity_check", &value, &rows) != SQLITE_OK || value != "ok") {
        problem = QStringLiteral("таблица \"%1\" повреждена: %2")
                      .arg(file, value.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(h)) : value);
    } else if (query("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '"
                         + table.toLower().toUtf8() + "'",
                     nullptr, &rows)
                   != SQLITE_OK
               || rows == 0) {
        problem = QStringLiteral("файл \"%1\" не содержит таблицы %2").arg(file, table.toLower());
    }
    sqlite3_close_v2(h);
    return problem;
}

} // namespace db
