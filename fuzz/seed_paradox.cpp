// Writes Paradox seeds (the table and its memo file behind a four-byte length) with
// the tests' two writers: our own at every header level and layout, and pxlib's.
#include "support/paradox_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace pxfix;

namespace {

void seed(const QDir& out, const QString& name, const QString& dir, const QString& table)
{
    const QByteArray db = readFile(QDir(dir).filePath(table + QStringLiteral(".DB")));
    const QString mbPath = QDir(dir).filePath(table + QStringLiteral(".MB"));
    const QByteArray mb = QFile::exists(mbPath) ? readFile(mbPath) : QByteArray();
    QByteArray len(4, '\0');
    for (int i = 0; i < 4; ++i)
        len[i] = char(quint32(db.size()) >> (8 * i) & 0xff);
    writeFile(out.filePath(name), len + db + mb);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir tmp;
    Table t = rashodTable();
    for (int i = 1; i <= 30; ++i)
        t.rows.push_back({qint64(i), qint64(i % 7 + 1), QStringLiteral("на заказ"),
                          QDate(2003, 8, i % 28 + 1), i % 3 ? Cell{i * 0.5} : Cell{},
                          QStringLiteral("З-%1").arg(i), QStringLiteral("Склад"),
                          i % 4 ? QStringLiteral("РАСХОД") : QStringLiteral("ОТЧЕТ"),
                          i % 5 == 0 ? Cell{QString(i * 150, QChar(0x0416))} : Cell{}});
    writePxlib(tmp.path(), QStringLiteral("px"), t);
    seed(out, QStringLiteral("pxlib-rashod"), tmp.path(), QStringLiteral("px"));
    const struct {
        const char* name;
        Layout layout;
    } layouts[] = {
        {"own-v3", {3, 866, 1, false, false, false, false, 4}},
        {"own-v4-866", {5, 866, 1, false, true, true, true, 3}},
        {"own-v5", {10, 1251, 2, true, false, false, false, 0}},
        {"own-v7-scattered", {12, 1251, 1, false, true, true, true, 2}},
    };
    for (const auto& l : layouts) {
        writeOwn(tmp.path(), QString::fromLatin1(l.name), t, l.layout);
        seed(out, QString::fromLatin1(l.name), tmp.path(), QString::fromLatin1(l.name));
    }
    writeOwn(tmp.path(), QStringLiteral("empty"), prihodTable());
    seed(out, QStringLiteral("own-empty"), tmp.path(), QStringLiteral("empty"));
    return 0;
}
