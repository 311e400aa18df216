// One storekeeper posting documents through the store's commands, as the editors
// store them: COUNT receipts and issues, alternately, of random items 1..ITEMS,
// each document with its stock movement in one transaction. Prints "ready", waits
// for a line on standard input (so that several copies start at once), prints
// "posted N" after every commit and "done N SECONDS" at the end. TAG goes into the
// supplier of its receipts and the office of its issues, to count its rows.
// Usage: post_child (--server CONNINFO | DIR) TAG COUNT ITEMS [SEED]
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/table.h"
#include "store/documents.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString server;
    if (args.value(0) == QLatin1String("--server")) {
        server = args.value(1);
        args = args.mid(2);
    } else {
        db::Database::instance().setDirectory(args.value(0));
        args = args.mid(1);
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: post_child (--server CONNINFO | DIR) TAG COUNT ITEMS [SEED]\n");
        return 2;
    }
    const QString tag = args.at(0);
    const int count = args.at(1).toInt();
    const int items = args.at(2).toInt();
    QRandomGenerator rng(args.value(3, QStringLiteral("1")).toUInt());
    store::declareTables();
    db::Database::instance().setServer(server);
    int posted = 0;
    try {
        db::Table& receipts = store::prihodTable();
        db::Table& issues = store::rashodTable();
        receipts.open();
        issues.open();
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i) {
            const qint64 item = 1 + rng.bounded(items);
            const double qty = 1 + rng.bounded(400) / 100.0;
            const bool receipt = i % 2 == 0;
            db::Table& t = receipt ? receipts : issues;
            t.append();
            t.setInteger(QStringLiteral("Nomen_id"), item);
            t.setFloat(QStringLiteral("Kolvo"), qty);
            if (receipt) {
                t.setDate(QStringLiteral("DayPR"), QDate::currentDate());
                t.setString(QStringLiteral("Ot"), tag);
            } else {
                t.setDate(QStringLiteral("DayR"), QDate::currentDate());
                t.setString(QStringLiteral("Office"), tag);
                t.setString(QStringLiteral("Otchet"), QStringLiteral("РАСХОД"));
            }
            if (!store::PostDocument(t, receipt ? store::DocKind::Receipt : store::DocKind::Issue,
                                     store::DocAction::Add)) {
                std::fprintf(stderr, "post_child: no item %lld\n", static_cast<long long>(item));
                return 1;
            }
            ++posted;
            std::printf("posted %d\n", posted);
            std::fflush(stdout);
        }
        std::printf("done %d %.3f\n", posted, clock.nsecsElapsed() / 1e9);
    } catch (const db::Error& e) {
        std::fprintf(stderr, "post_child: after %d posts: %s\n", posted, qPrintable(e.message()));
        return 1;
    }
    return 0;
}
