#pragma once
// A PostgreSQL cluster of the test's own, in a temporary folder, for tests that
// stop or restart the server (never the shared one): a Unix socket only, run by an
// unprivileged user (nobody under root), stopped however the test ends.
#include <QString>
#include <QTemporaryDir>

namespace support {

class PgCluster {
public:
    PgCluster(); // initdb and start; ok() tells, error() why not
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    // The superuser's connection string to the database "postgres".
    QString conninfo() const;
    QString socketDir() const { return dir_.path(); }
    // pg_ctl restart with the fast stop: every connection goes.
    bool restart();

private:
    bool pgCtl(const QStringList& args);
    QTemporaryDir dir_;
    QString error_;
    bool started_ = false;
};

} // namespace support
