// The count of a list on a connection of its own to the server.
#include "platform/db/background.h"

#include "platform/db/error.h"
#include "platform/db/pg/session.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <utility>

namespace db {

void BackgroundCount::runOnServer(QString conninfo, QString sql, int idColumns)
{
    CountResult r;
    std::unique_ptr<PgSession> s;
    PGcancel* cancel = nullptr; // the request that stops the statement
    auto letGo = [&] {
        std::lock_guard lock(mutex_);
        interrupt_ = nullptr;
        if (cancel)
            PQfreeCancel(std::exchange(cancel, nullptr));
    };
    try {
        s = std::make_unique<PgSession>(conninfo, Schema{}, false);
        {
            std::lock_guard lock(mutex_);
            cancel = PQgetCancel(s->handle());
            if (cancel)
                interrupt_ = [cancel] {
                    char why[256];
                    PQcancel(cancel, why, sizeof why);
                };
        }
        if (stop_) {
            letGo();
            return end(r, CountResult::State::Cancelled);
        }
        if (idColumns == 0) {
            PGresult* res = s->run(sql.toUtf8());
            r.rows = PQntuples(res) == 1 ? std::strtoll(PQgetvalue(res, 0, 0), nullptr, 10) : 0;
            PQclear(res);
        } else {
            // The ids in pages from a cursor: the count's memory is the ids alone.
            r.ids = std::make_shared<RowIds>(idColumns);
            s->exec(QStringLiteral("BEGIN READ ONLY"));
            s->exec(QStringLiteral("DECLARE mervano_count NO SCROLL CURSOR FOR ") + sql);
            constexpr int kPage = 50000;
            std::vector<qint64> ids(static_cast<size_t>(idColumns));
            for (;;) {
                PGresult* res = s->run("FETCH FORWARD " + QByteArray::number(kPage) + " FROM mervano_count");
                const int n = PQntuples(res);
                for (int row = 0; row < n && r.ids; ++row) {
                    for (int k = 0; k < idColumns; ++k)
                        ids[static_cast<size_t>(k)] = std::strtoll(PQgetvalue(res, row, k), nullptr, 10);
                    if (!r.ids->append(ids.data()))
                        r.ids.reset();
                }
                r.rows += n;
                PQclear(res);
                if (n < kPage || stop_)
                    break;
            }
            s->exec(QStringLiteral("COMMIT"));
        }
    } catch (const Error&) {
        letGo();
        return end(r, CountResult::State::Failed);
    }
    letGo();
    end(r, CountResult::State::Done);
}

} // namespace db
