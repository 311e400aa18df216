// Bringing a firm's Paradox directory over: `mervano-init NEW --from-paradox OLD`
// on ITEMS items and DOCS documents (half receipts, half issues and reports),
// beside our own engine writing the same rows, already in memory, into new table
// files (the raw insert: what the conversion cannot do with less).
//
//   bench_paradox BENCH_DATA_DIR MERVANO_INIT     (BENCH_ITEMS, BENCH_DOCS, BENCH_RUNS)
#include "support/paradox_fixture.h"

#include "platform/db/error.h"
#include "platform/db/tablefile.h"
#include "platform/db/types.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace pxfix;

namespace {

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariable(name).toInt(&ok);
    return ok && v > 0 ? v : fallback;
}

struct Firm {
    Table nomen = nomenTable(), prihod = prihodTable(), rashod = rashodTable();
};

// Deterministic rows of the sizes a firm has: Cyrillic names, a note on some.
Firm makeFirm(int items, int docs)
{
    Firm f;
    const QString kinds[] = {QStringLiteral("Стекло"), QStringLiteral("Клей"),
                             QStringLiteral("Профиль"), QStringLiteral("Уплотнитель"),
                             QStringLiteral("Фурнитура")};
    const QString offices[] = {QStringLiteral("Цех 1"), QStringLiteral("Цех 2"),
                               QStringLiteral("Склад Юг"), QStringLiteral("Монтаж")};
    const QString note =
        QStringLiteral("Примечание к позиции: поставка по договору, проверить упаковку.");
    f.nomen.rows.reserve(size_t(items));
    for (int i = 1; i <= items; ++i)
        f.nomen.rows.push_back(
            {qint64(i), QStringLiteral("AB-%1").arg(i, 6, 10, QLatin1Char('0')),
             QStringLiteral("%1 %2 мм, серый, марка %3").arg(kinds[i % 5]).arg(i % 40).arg(i % 97),
             QStringLiteral("Россия"), double(i % 20), (i % 400) * 0.25,
             i % 20 == 0 ? Cell{note} : Cell{}, kinds[i % 5], QStringLiteral("Материалы")});
    const QDate first(2024, 1, 1);
    f.prihod.rows.reserve(size_t(docs / 2));
    f.rashod.rows.reserve(size_t(docs - docs / 2));
    for (int j = 1; j <= docs / 2; ++j)
        f.prihod.rows.push_back({qint64(j), qint64(j % items + 1), first.addDays(j % 730),
                                 (j % 100) * 0.25 + 1, QStringLiteral("Поставщик"),
                                 j % 50 == 0 ? Cell{note} : Cell{}});
    for (int j = 1; j <= docs - docs / 2; ++j) {
        const bool report = j % 10 == 0;
        f.rashod.rows.push_back({qint64(j), qint64(j % items + 1), QStringLiteral("обычный"),
                                 first.addDays(j % 730), report ? -0.5 : (j % 40) * 0.25 + 0.25,
                                 j % 5 == 0 ? Cell{QStringLiteral("З-%1").arg(j % 100000)} : Cell{},
                                 offices[j % 4],
                                 report ? QStringLiteral("ОТЧЕТ") : QStringLiteral("РАСХОД"),
                                 j % 50 == 0 ? Cell{note} : Cell{}});
    }
    return f;
}

// Our engine writing the rows into new table files, as fast as it can: one prepared
// insert per table in one transaction, indexes after the rows.
void rawInsert(const QString& dir, const Firm& f)
{
    std::vector<std::unique_ptr<db::NewTableFile>> files;
    const Table* tables[] = {&f.nomen, &f.prihod, &f.rashod};
    for (const Table* t : tables) {
        const db::TableDef& def = store::schema().tables[int(files.size())];
        files.push_back(
            std::make_unique<db::NewTableFile>(dir, def, store::schema().formatVersion));
        QStringList names, marks;
        for (const db::FieldDef& fd : def.fields) {
            names << fd.name;
            marks << QStringLiteral("?");
        }
        db::Statement st =
            files.back()->prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(def.name, names.join(u','), marks.join(u',')));
        for (const Row& r : t->rows) {
            for (size_t i = 0; i < r.size(); ++i) {
                const int pos = int(i) + 1;
                const Cell& c = r[i];
                if (const auto* s = std::get_if<QString>(&c))
                    st.bindText(pos, *s);
                else if (const auto* n = std::get_if<qint64>(&c))
                    st.bindInt64(pos, *n);
                else if (const auto* d = std::get_if<double>(&c))
                    st.bindDouble(pos, *d);
                else if (const auto* day = std::get_if<QDate>(&c))
                    st.bindText(pos, db::dateToStorage(*day));
                else
                    st.bindNull(pos);
            }
            st.step();
            st.reset();
            st.clearBindings();
        }
    }
    for (auto& file : files)
        file->finish();
    db::publishAll(files);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: bench_paradox BENCH_DATA_DIR MERVANO_INIT\n", stderr);
        return 2;
    }
    const int items = envInt("BENCH_ITEMS", 100000), docs = envInt("BENCH_DOCS", 1000000);
    const int runs = envInt("BENCH_RUNS", 3);
    const QDir data(QString::fromLocal8Bit(argv[1]));
    const QString init = QString::fromLocal8Bit(argv[2]);
    const QString old = data.filePath(QStringLiteral("paradox-%1-%2").arg(items).arg(docs));

    QElapsedTimer t;
    t.start();
    const Firm f = makeFirm(items, docs);
    if (!QFileInfo::exists(QDir(old).filePath(QStringLiteral("rashod.DB")))) {
        QDir().mkpath(old);
        Layout l;
        l.blockKb = 4;
        writeOwn(old, QStringLiteral("nomen"), f.nomen, l);
        writeOwn(old, QStringLiteral("prihod"), f.prihod, l);
        writeOwn(old, QStringLiteral("rashod"), f.rashod, l);
        std::printf("made %s in %.1f s\n", qPrintable(old), t.nsecsElapsed() / 1e9);
    }
    const double rows = double(items) + double(docs);
    const QString target = data.filePath(QStringLiteral("paradox-converted"));

    double convertMs = 1e300, rawMs = 1e300;
    for (int run = 0; run < runs; ++run) {
        QDir(target).removeRecursively();
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        t.restart();
        p.start(init, {target, QStringLiteral("--from-paradox"), old});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench: the conversion failed\n");
            return 1;
        }
        convertMs = std::min(convertMs, t.nsecsElapsed() / 1e6);
        if (run == 0) {
            const QString report = QString::fromUtf8(p.readAllStandardOutput());
            std::fputs(qPrintable(report.section(u'\n', 0, 3) + u'\n'), stdout);
        }

        QDir(target).removeRecursively();
        QDir().mkpath(target);
        t.restart();
        try {
            rawInsert(target, f);
        } catch (const db::Error& e) {
            std::fprintf(stderr, "bench: %s\n", qPrintable(e.message()));
            return 1;
        }
        rawMs = std::min(rawMs, t.nsecsElapsed() / 1e6);
    }
    QDir(target).removeRecursively();

    std::printf("\n%d items, %d documents (%.0f rows), best of %d runs\n", items, docs, rows, runs);
    std::printf("%-44s %10s %12s\n", "", "ms", "rows/s");
    std::printf("%-44s %10.0f %12.0f\n", "mervano-init --from-paradox (whole command)", convertMs,
                rows / convertMs * 1000);
    std::printf("%-44s %10.0f %12.0f\n", "raw insert, our engine (rows in memory)", rawMs,
                rows / rawMs * 1000);
    std::printf("ratio %.2f (aim: at most 1.5)\n", convertMs / rawMs);
    return 0;
}
