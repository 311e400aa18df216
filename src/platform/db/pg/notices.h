#pragma once
// The change feed's calls on the run's connection to the server (changes.cpp).
#include <QHash>
#include <QString>
#include <QStringList>

namespace db {

// The server process of the run's connection while one is open; 0 otherwise.
int pgFeedPid();
// Whether the run's connection is inside a transaction of the program.
bool pgFeedInTransaction();
// Listens on `channel`; false when the server refused.
bool pgFeedListen(const char* channel);
// The texts of the notices on `channel` that arrived from other processes than
// `ownPid`, lower case.
QStringList pgFeedNotices(const char* channel, int ownPid);
// Runs `sql`, whose rows are a name and a number; false when it fails.
bool pgFeedRead(const QString& sql, QHash<QString, qint64>* out);

} // namespace db
