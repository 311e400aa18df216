#pragma once
// Other copies of the program at work on the same server: what they change in the
// tables is told here, so that open lists can show it.
#include "platform/db/schema.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

class QTimer;

namespace db {

class ChangeFeed : public QObject {
    Q_OBJECT
public:
    static ChangeFeed& instance();

    // Listens while the engine works on a server (the connection of the run,
    // again after it was opened anew); on a data directory nothing ever comes.
    void start();
    void stop();
    bool running() const;

    // Reads what has arrived and tells it when the gap since the last telling has
    // passed; the timer calls it, tests may too.
    void poll();
    // How often the connection is looked at, and the least time between two
    // tellings: many changes in a row make one refresh, not a storm.
    void setIntervals(int pollMs, int gapMs);

signals:
    // Tables (lower-case names) that other copies changed since the last telling.
    void changed(const QStringList& tables);

private:
    ChangeFeed();

    QTimer* timer_;
    int gapMs_ = 700;
    int listeningPid_ = 0;
    QSet<QString> pending_;
    QSet<QString> arrived_;          // told, not yet checked against the counters
    QHash<QString, qint64> counters_; // each table's counter when last looked at
    bool checked_ = false;           // the database has the counters
    QElapsedTimer sinceTold_;
};

// The trigger statements that announce every change of the schema's tables.
QStringList pgChangeFeedStatements(const Schema& schema);
// Their counters and trigger function alone (made again on a database made before).
QStringList pgChangeFeedFunction(const Schema& schema);
// The counters' names (sequences), which the storekeepers may read.
QStringList pgChangeCounters(const Schema& schema);

} // namespace db
