#pragma once
// A database of a test's own on the test server, made empty and dropped when it goes.
#include "platform/db/error.h"
#include "platform/db/server.h"

#include <QString>

namespace support {

class ServerDb {
public:
    // `admin`: a connection string of a role that may create databases.
    ServerDb(const QString& admin, const QString& name) : admin_(admin), name_(name)
    {
        db::server::createDatabase(admin_, name_);
    }
    ~ServerDb()
    {
        try {
            db::server::dropDatabase(admin_, name_);
        } catch (const db::Error&) {
        }
    }
    ServerDb(const ServerDb&) = delete;
    ServerDb& operator=(const ServerDb&) = delete;

    QString conninfo() const { return db::server::withDatabase(admin_, name_); }

private:
    QString admin_, name_;
};

} // namespace support
