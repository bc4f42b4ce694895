#pragma once
// One host-name lookup with c-ares, driven by the event loop of the thread the object lives
// on: its sockets are watched by QSocketNotifiers and its timeouts by a QTimer, so no thread
// of ours or the system's ever waits in a resolver. /etc/resolv.conf (and RES_OPTIONS),
// /etc/nsswitch.conf and /etc/hosts are read as the system's resolver reads them. A lookup
// is called off by abort() or by destroying the object: its queries and sockets are gone
// at once, which is what a lookup in a blocking getaddrinfo() can never be.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace tavirel::net {

class HostLookup : public QObject
{
    Q_OBJECT
public:
    enum class Error
    {
        None,
        NotFound, // the name does not exist, or has no address
        Timeout,  // no resolver answered in time (their timeouts and attempts)
        Failed,   // a resolver refused or failed, or the name cannot be looked up
    };
    Q_ENUM(Error)

    explicit HostLookup(QObject* parent = nullptr);
    ~HostLookup() override;

    // Looks `host` up (IPv4 and IPv6; a name in Unicode is looked up in its ASCII form). An
    // IP address is answered as it is, without a lookup. The answer comes from the event
    // loop, never from inside this call. A lookup in progress is called off first.
    void lookUp(const QString& host);
    // Calls off the lookup in progress: no signal follows.
    void abort();
    bool isRunning() const { return m_running; }

    // Lookups of this process that hold c-ares queries (sockets, timers) right now.
    static int lookupsInProgress();

Q_SIGNALS:
    // The addresses in the order to try them (the resolver's sorting, RFC 6724); empty
    // with an error.
    void finished(const QList<QHostAddress>& addresses, tavirel::net::HostLookup::Error error);

private:
    struct Channel;
    void deliver(const QList<QHostAddress>& addresses, Error error);
    void watch(int fd, bool readable, bool writable);
    void process(int readFd, int writeFd);
    void afterCall();

    std::unique_ptr<Channel> m_channel;
    QTimer m_timer;
    quint64 m_generation = 0;
    bool m_running = false;
};

} // namespace tavirel::net
