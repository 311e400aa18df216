#include "support/pg_proxy.h"

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace support {

namespace {

QString setting(const QString& conninfo, const QString& key)
{
    const QRegularExpression re(
        QStringLiteral("(?:^|\\s)%1\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'|\\S+)").arg(key));
    const auto m = re.match(conninfo);
    if (!m.hasMatch())
        return {};
    QString v = m.captured(1);
    if (v.startsWith(QLatin1Char('\'')))
        v = v.mid(1, v.size() - 2).replace(QStringLiteral("\\'"), QStringLiteral("'"));
    return v;
}

QString withSetting(QString conninfo, const QString& key, const QString& value)
{
    const QRegularExpression re(
        QStringLiteral("(^|\\s)%1\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'|\\S+)").arg(key));
    conninfo.remove(re);
    return conninfo.trimmed() + QStringLiteral(" %1='%2'").arg(key, value);
}

quint32 be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

bool sendAll(int fd, const char* p, qsizetype n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, size_t(n), MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

struct Pair {
    int client = -1;
    int server = -1;
    QByteArray pending; // from the client, not yet a whole message
    bool started = false;
    bool wrote = false;
    bool swallow = false; // the COMMIT went: its answer is dropped with the connection
};

void closePair(Pair& p)
{
    if (p.client >= 0)
        ::close(p.client);
    if (p.server >= 0)
        ::close(p.server);
    p.client = p.server = -1;
}

} // namespace

struct PgProxy::State {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/mvproxy-XXXXXX")};
    QString conninfo;
    QByteArray target;
    int listener = -1;
    std::thread loop;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    Cut cut = Cut::None;
    bool thenDown = false;
    bool down = false;
    bool closeAll = false;
    std::atomic<int> cuts{0};

    void run();
    // Whole client messages are passed on one by one; false: the pair is done.
    bool fromClient(Pair& p);
};

PgProxy::PgProxy(const QString& conninfo) : d_(std::make_unique<State>())
{
    const QString host = setting(conninfo, QStringLiteral("host"));
    QString port = setting(conninfo, QStringLiteral("port"));
    if (port.isEmpty())
        port = QStringLiteral("5432");
    d_->target = QFile::encodeName(QDir(host).filePath(QStringLiteral(".s.PGSQL.") + port));
    const QByteArray own = QFile::encodeName(d_->dir.filePath(QStringLiteral(".s.PGSQL.") + port));
    d_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    qstrncpy(a.sun_path, own.constData(), sizeof a.sun_path);
    if (::bind(d_->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::listen(d_->listener, 64) != 0)
        qFatal("pg proxy: cannot listen on %s", own.constData());
    // The server may run as another user (nobody under root).
    ::chmod(own.constData(), 0777);
    d_->conninfo = withSetting(withSetting(conninfo, QStringLiteral("host"), d_->dir.path()),
                               QStringLiteral("port"), port);
    d_->loop = std::thread([s = d_.get()] { s->run(); });
}

PgProxy::~PgProxy()
{
    d_->stop = true;
    d_->loop.join();
    ::close(d_->listener);
}

QString PgProxy::conninfo() const
{
    return d_->conninfo;
}

void PgProxy::cutNextCommit(Cut cut, bool thenDown)
{
    std::lock_guard lock(d_->mutex);
    d_->cut = cut;
    d_->thenDown = thenDown;
}

void PgProxy::setDown(bool down)
{
    std::lock_guard lock(d_->mutex);
    d_->down = down;
    d_->closeAll = down;
}

int PgProxy::cuts() const
{
    return d_->cuts;
}

bool PgProxy::State::fromClient(Pair& p)
{
    while (true) {
        if (!p.started) {
            if (p.pending.size() < 8)
                return true;
            const quint32 len = be32(p.pending.constData());
            if (p.pending.size() < qsizetype(len))
                return true;
            const quint32 code = be32(p.pending.constData() + 4);
            // An encryption request is answered "no" by the server; the startup follows.
            p.started = code != 80877103 && code != 80877104;
            if (!sendAll(p.server, p.pending.constData(), len))
                return false;
            p.pending.remove(0, len);
            continue;
        }
        if (p.pending.size() < 5)
            return true;
        const qsizetype total = 1 + qsizetype(be32(p.pending.constData() + 1));
        if (p.pending.size() < total)
            return true;
        const char type = p.pending.at(0);
        QByteArray text;
        if (type == 'Q')
            text = p.pending.mid(5, total - 5);
        else if (type == 'P') {
            const qsizetype nameEnd = p.pending.indexOf('\0', 5);
            text = p.pending.mid(nameEnd + 1, total - nameEnd - 1);
        }
        text = QByteArray(text.constData()).trimmed().toUpper();
        if (text == "COMMIT") {
            std::lock_guard lock(mutex);
            if (cut != Cut::None && p.wrote) {
                const Cut how = cut;
                cut = Cut::None;
                ++cuts;
                if (thenDown)
                    down = closeAll = true;
                if (how == Cut::BeforeCommit)
                    return false;
                if (!sendAll(p.server, p.pending.constData(), total))
                    return false;
                p.pending.remove(0, total);
                p.swallow = true;
                return true;
            }
        }
        if (text == "COMMIT" || text == "ROLLBACK")
            p.wrote = false;
        else if (text.contains("INSERT") || text.contains("UPDATE") || text.contains("DELETE"))
            p.wrote = true;
        if (!sendAll(p.server, p.pending.constData(), total))
            return false;
        p.pending.remove(0, total);
    }
}

void PgProxy::State::run()
{
    std::vector<Pair> pairs;
    char buf[65536];
    while (!stop) {
        {
            std::lock_guard lock(mutex);
            if (closeAll) {
                for (Pair& p : pairs)
                    closePair(p);
                closeAll = false;
            }
        }
        std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const Pair& p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            bool refuse = false;
            {
                std::lock_guard lock(mutex);
                refuse = down;
            }
            if (c >= 0 && refuse) {
                ::close(c);
            } else if (c >= 0) {
                Pair p;
                p.client = c;
                p.server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un a{};
                a.sun_family = AF_UNIX;
                qstrncpy(a.sun_path, target.constData(), sizeof a.sun_path);
                if (::connect(p.server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                    closePair(p);
                else
                    pairs.push_back(p);
            }
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            Pair& p = pairs[i];
            const pollfd& cf = fds[1 + 2 * i];
            const pollfd& sf = fds[2 + 2 * i];
            if (p.client < 0)
                continue;
            if (cf.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
                if (n <= 0) {
                    closePair(p);
                    continue;
                }
                p.pending.append(buf, n);
                if (!fromClient(p)) {
                    closePair(p);
                    continue;
                }
            }
            if (sf.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
                // The server's answer to the cut COMMIT is its proof of the commit.
                if (n <= 0 || p.swallow || !sendAll(p.client, buf, n)) {
                    closePair(p);
                    continue;
                }
            }
        }
    }
    for (Pair& p : pairs)
        closePair(p);
}

} // namespace support
