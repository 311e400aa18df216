#pragma once
// A socket proxy between the program and a PostgreSQL server on this machine: it
// passes every connection through a Unix socket of its own, and on request cuts one
// at its COMMIT (before the server gets it, or after the server answered and before
// the answer arrives), or refuses every connection for a while. What the program
// sees is what it sees when a network goes at the worst moment.
#include <QString>

#include <memory>

namespace support {

class PgProxy {
public:
    // Passes connections on to the server of `conninfo` (its host must be a socket
    // directory); conninfo() is the same string pointing at the proxy.
    explicit PgProxy(const QString& conninfo);
    ~PgProxy();
    PgProxy(const PgProxy&) = delete;
    PgProxy& operator=(const PgProxy&) = delete;

    QString conninfo() const;

    enum class Cut {
        None,
        BeforeCommit, // the COMMIT never reaches the server
        AfterCommit,  // the server commits; its answer never comes back
    };
    // The next COMMIT of a connection that has written since its last one is cut so;
    // with `thenDown` the proxy then refuses every connection until setDown(false).
    void cutNextCommit(Cut cut, bool thenDown = false);
    // Down: every connection is closed and new ones are refused.
    void setDown(bool down);
    // Connections cut at a COMMIT so far.
    int cuts() const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

} // namespace support
