/*
 * Resolves one host name per lookUp() with a c-ares channel driven by the owner's event loop.
 * lookUp() answers IP literals and names with no ASCII form at once; otherwise it builds a Channel
 * whose socket-state callback creates QSocketNotifiers, each calling process() on its socket,
 * while the timer covers c-ares's timeouts. Every entry into c-ares is followed by afterCall(),
 * which either rearms the timer or, once answered() has marked the channel done, destroys the
 * channel and passes the result to deliver(). deliver() queues finished() and drops it if abort()
 * or a new lookUp() ran in between.
 */
#include "net/hostlookup.h"

#include <QHash>
#include <QSocketNotifier>
#include <QUrl>
#include <algorithm>
#include <ares.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tavirel::net {

namespace {

// Counts existing c-ares channels across all HostLookup objects: raised only after
// ares_init_options succeeds, lowered in ~Channel only when a channel was made.
std::atomic<int> g_inProgress{0};

// Any status not listed, such as a refused query, becomes Failed.
HostLookup::Error errorFor(int status)
{
    switch (status) {
    case ARES_SUCCESS:
        return HostLookup::Error::None;
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
        return HostLookup::Error::NotFound;
    case ARES_ETIMEOUT:
        return HostLookup::Error::Timeout;
    default:
        return HostLookup::Error::Failed;
    }
}

} // namespace

// The c-ares channel of one lookup, and the notifiers that watch its sockets. The channel
// calls back into this only from inside c-ares calls made by HostLookup.
struct HostLookup::Channel
{
    struct Watch
    {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    explicit Channel(HostLookup* o) : owner(o) {}
    ~Channel()
    {
        if (channel) {
            // Ends every query (their callback sees ARES_EDESTRUCTION) and closes the
            // sockets, each reported to watch() as watched no more.
            ares_destroy(channel);
            --g_inProgress;
        }
        for (Watch& w : watches) {
            drop(w.read);
            drop(w.write);
        }
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    static void sockState(void* data, ares_socket_t fd, int readable, int writable)
    {
        static_cast<Channel*>(data)->watch(fd, readable != 0, writable != 0);
    }

    // Destruction and cancellation leave done false, so a lookup that was called off never
    // reports. Only IPv4 and IPv6 addresses are kept, in c-ares's order, without duplicates;
    // success with none left becomes NotFound, and any error empties the list.
    static void answered(void* arg, int status, int /*timeouts*/, ares_addrinfo* info)
    {
        auto* self = static_cast<Channel*>(arg);
        if (status != ARES_EDESTRUCTION && status != ARES_ECANCELLED) {
            self->done = true;
            self->error = errorFor(status);
            for (const ares_addrinfo_node* node = info ? info->nodes : nullptr; node;
                 node = node->ai_next) {
                if (node->ai_family != AF_INET && node->ai_family != AF_INET6)
                    continue;
                const QHostAddress address(node->ai_addr);
                if (!address.isNull() && !self->addresses.contains(address))
                    self->addresses.append(address);
            }
            if (self->error == Error::None && self->addresses.isEmpty())
                self->error = Error::NotFound;
            if (self->error != Error::None)
                self->addresses.clear();
        }
        if (info)
            ares_freeaddrinfo(info);
    }

    // Reached through sockState(); operator[] adds an entry for a socket seen for the first time.
    void watch(int fd, bool readable, bool writable)
    {
        Watch& w = watches[fd];
        set(w.read, fd, QSocketNotifier::Read, readable);
        set(w.write, fd, QSocketNotifier::Write, writable);
        if (!readable && !writable)
            watches.remove(fd); // c-ares closes it next
    }

    void set(QSocketNotifier*& notifier, int fd, QSocketNotifier::Type type, bool on)
    {
        if (on && !notifier) {
            notifier = new QSocketNotifier(fd, type, owner);
            HostLookup* o = owner;
            const bool read = type == QSocketNotifier::Read;
            // The lambda holds the owner and fd, not the Channel; process() finds the current
            // channel itself and does nothing when there is none. Only the ready direction gets
            // the fd, the other gets ARES_SOCKET_BAD.
            QObject::connect(notifier, &QSocketNotifier::activated, owner, [o, fd, read] {
                o->process(read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
            });
        } else if (!on && notifier) {
            drop(notifier);
        }
    }

    // Possibly from inside the notifier's own signal: it is switched off now and deleted
    // from the event loop.
    static void drop(QSocketNotifier*& notifier)
    {
        if (!notifier)
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }

    HostLookup* owner;
    ares_channel channel = nullptr;
    QHash<int, Watch> watches;
    bool done = false;
    Error error = Error::None;
    QList<QHostAddress> addresses;
};

HostLookup::HostLookup(QObject* parent) : QObject(parent), m_timer(this)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
}

HostLookup::~HostLookup()
{
    abort();
}

int HostLookup::lookupsInProgress()
{
    return g_inProgress.load();
}

void HostLookup::lookUp(const QString& host)
{
    abort();
    m_running = true;
    QString name = host;
    // A bracketed IPv6 host as URLs write it, "[::1]", becomes "::1" so that setAddress() accepts
    // it.
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    QHostAddress literal;
    // Still queued through deliver(), so the answer never comes from inside lookUp().
    if (literal.setAddress(name))
        return deliver({literal}, Error::None);
    const QByteArray ace = QUrl::toAce(name);
    if (ace.isEmpty())
        return deliver({}, Error::NotFound);

    static std::once_flag initialised;
    // std::call_once makes the library set-up happen once per process, whichever thread gets there
    // first.
    std::call_once(initialised, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    auto channel = std::make_unique<Channel>(this);
    ares_options options{};
    options.sock_state_cb = &Channel::sockState;
    options.sock_state_cb_data = channel.get();
    // Everything else as the system has it: resolv.conf, RES_OPTIONS, the hosts file.
    if (ares_init_options(&channel->channel, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
        // Cleared so that ~Channel neither calls ares_destroy() nor lowers the counter that was
        // not raised.
        channel->channel = nullptr;
        return deliver({}, Error::Failed);
    }
    ++g_inProgress;
    m_channel = std::move(channel);
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // May answer at once (the hosts file); afterCall() hands that on from the event loop.
    ares_getaddrinfo(m_channel->channel, ace.constData(), nullptr, &hints, &Channel::answered,
                     m_channel.get());
    afterCall();
}

void HostLookup::abort()
{
    // Queued deliveries carry the old generation and are dropped; resetting the channel ends its
    // queries, and answered() ignores the ARES_EDESTRUCTION they get.
    ++m_generation;
    m_running = false;
    m_timer.stop();
    m_channel.reset();
}

void HostLookup::process(int readFd, int writeFd)
{
    if (!m_channel)
        return;
    // From the timer both sockets are ARES_SOCKET_BAD, so c-ares only handles its expired
    // timeouts.
    ares_process_fd(m_channel->channel, readFd, writeFd);
    afterCall();
}

// After every call into c-ares, never from inside one: hands on an answer, or sets the
// timer for c-ares's next timeout.
void HostLookup::afterCall()
{
    if (!m_channel)
        return;
    if (m_channel->done) {
        // Taken out before the reset, which destroys the Channel holding them.
        const QList<QHostAddress> addresses = std::move(m_channel->addresses);
        const Error error = m_channel->error;
        m_timer.stop();
        m_channel.reset();
        return deliver(addresses, error);
    }
    timeval tv{};
    if (ares_timeout(m_channel->channel, nullptr, &tv)) {
        // Microseconds are rounded up: 1 s and 1 µs give 1001 ms, so the timer never fires before
        // c-ares's timeout; the one-day clamp keeps the value within int.
        const qint64 ms = qint64(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
        m_timer.start(int(std::clamp<qint64>(ms, 0, 24 * 3600 * 1000)));
    } else {
        m_timer.stop();
    }
}

void HostLookup::deliver(const QList<QHostAddress>& addresses, Error error)
{
    // Captured now and compared when the queued call runs, so an abort() or newer lookUp() in
    // between silences this answer.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, addresses, error] {
            if (generation != m_generation)
                return; // called off meanwhile
            m_running = false;
            Q_EMIT finished(addresses, error);
        },
        Qt::QueuedConnection);
}

} // namespace tavirel::net
