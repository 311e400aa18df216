#include "support/pg_cluster.h"

#include <QDir>
#include <QProcess>

#include <unistd.h>

namespace support {

namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");

// Runs a server program as the cluster's user; its output on failure.
QString runAs(const QString& program, const QStringList& args)
{
    QProcess p;
    if (::geteuid() == 0)
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                            kBin + program}
                    + args);
    else
        p.start(kBin + program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QStringLiteral(": ")
               + QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput());
    return {};
}

} // namespace

PgCluster::PgCluster() : dir_(QDir::tempPath() + QStringLiteral("/mvpg-XXXXXX"))
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                           | QFileDevice::WriteOther | QFileDevice::ExeOther
                                           | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                           | QFileDevice::ExeGroup);
    error_ = runAs(QStringLiteral("initdb"),
                   {QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")),
                    QStringLiteral("-U"), QStringLiteral("mervano"), QStringLiteral("--auth=trust"),
                    QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C.UTF-8")});
    if (!error_.isEmpty())
        return;
    started_ = pgCtl({QStringLiteral("start")});
    if (!started_)
        return;
    // Should the test die before its destructor runs (an abort), a watcher of its
    // own stops the server and removes the folder once the test's process is gone.
    const QString stop = (::geteuid() == 0 ? QStringLiteral("runuser -u nobody -- ") : QString()) + kBin
                         + QStringLiteral("pg_ctl -D '%1/data' -m immediate -w stop").arg(dir_.path());
    QProcess::startDetached(QStringLiteral("sh"),
                            {QStringLiteral("-c"),
                             QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; "
                                            "[ -d '%2/data' ] && { %3 >/dev/null 2>&1; rm -rf '%2'; }")
                                 .arg(::getpid())
                                 .arg(dir_.path(), stop)});
}

PgCluster::~PgCluster()
{
    if (started_)
        runAs(QStringLiteral("pg_ctl"),
              {QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")), QStringLiteral("-m"),
               QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

bool PgCluster::pgCtl(const QStringList& args)
{
    error_ = runAs(
        QStringLiteral("pg_ctl"),
        QStringList{
            QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")), QStringLiteral("-l"),
            dir_.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-m"),
            QStringLiteral("fast"), QStringLiteral("-o"),
            QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c fsync=off")
                .arg(dir_.path())}
            + args);
    return error_.isEmpty();
}

QString PgCluster::conninfo() const
{
    return QStringLiteral("host=%1 user=mervano dbname=postgres").arg(dir_.path());
}

bool PgCluster::restart()
{
    return pgCtl({QStringLiteral("restart")});
}

} // namespace support
