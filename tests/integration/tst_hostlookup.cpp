// Our own host-name lookups (c-ares on the event loop) and the connections made with them,
// against a resolver of the test's own: in a private mount namespace whose resolv.conf
// points at a "dns" ScriptServer (names starting with "nx" do not exist, names starting with
// "ok" are 127.0.0.1 and ::1, every other name is never answered) and whose hosts file knows
// one name more. The resolver's timeout is 30 s with two attempts (RES_OPTIONS, as a user
// had it), so an answer that comes only by a timeout cannot pass for one that came at once.

#include "net/hostlookup.h"
#include "net/socketconnect.h"
#include "support/dnsnamespace.h"
#include "support/streamservers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

using namespace tavirel;
using net::HostLookup;
using net::SocketConnect;

namespace {

test::DnsNamespace g_ns;

// Entries of a folder of /proc/self: the process's threads, or its open files.
int countEntries(const char* path)
{
    return int(QDir(QString::fromLatin1(path))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}
int threadCount()
{
    return countEntries("/proc/self/task");
}
int openFiles()
{
    return countEntries("/proc/self/fd");
}

const QHostAddress kV4(QHostAddress::LocalHost);
const QHostAddress kV6(QHostAddress::LocalHostIPv6);

// A TLS server on loopback for one certificate: each connection is encrypted, then left open.
class TlsServer : public QTcpServer
{
public:
    QSslCertificate cert;
    QSslKey key;
    QList<QSslSocket*> sockets;

protected:
    void incomingConnection(qintptr fd) override
    {
        auto* s = new QSslSocket(this);
        s->setSocketDescriptor(fd);
        s->setLocalCertificate(cert);
        s->setPrivateKey(key);
        s->startServerEncryption();
        sockets << s;
    }
};

} // namespace

class TestHostLookup : public QObject
{
    Q_OBJECT

private:
    test::ScriptServer m_dns;

    // The resolver's log up to and including `marker`, a name answered at once that is
    // looked up last: what it was asked before is all in by then.
    QStringList askedBefore(const QString& marker)
    {
        HostLookup last;
        QSignalSpy done(&last, &HostLookup::finished);
        last.lookUp(marker);
        if (!done.wait(20000) ||
            !QTest::qWaitFor([&] { return m_dns.requests().contains(marker); }, 20000))
            return {QStringLiteral("(no answer for the marker)")};
        const QStringList asked = m_dns.requests();
        return asked.mid(0, asked.indexOf(marker));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_ns.inside)
            QSKIP(qPrintable(g_ns.skipReason));
        QVERIFY(m_dns.start(QStringLiteral("dns"), {}, g_ns.resolver, 53));
    }

    // An address is its own answer: no lookup starts, and the answer still comes from the
    // event loop.
    void addressNeedsNoLookup_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1");
        QTest::newRow("IPv6") << QStringLiteral("::1") << QStringLiteral("::1");
        QTest::newRow("IPv6 in brackets") << QStringLiteral("[::1]") << QStringLiteral("::1");
    }

    void addressNeedsNoLookup()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        const int files = openFiles();
        HostLookup lookup;
        QSignalSpy done(&lookup, &HostLookup::finished);
        lookup.lookUp(host);
        QCOMPARE(done.size(), 0);
        QVERIFY(lookup.isRunning());
        QCOMPARE(HostLookup::lookupsInProgress(), 0);
        QCOMPARE(openFiles(), files);
        QVERIFY(done.wait(5000));
        QCOMPARE(done.at(0).at(0).value<QList<QHostAddress>>(),
                 QList<QHostAddress>{QHostAddress(address)});
        QCOMPARE(done.at(0).at(1).value<HostLookup::Error>(), HostLookup::Error::None);
        QVERIFY(!lookup.isRunning());
    }

    // A name the resolver answers: both families, one round trip; a name it does not know:
    // "not found" as soon as it says so; a name only the hosts file knows: answered without
    // asking the resolver.
    void namesAreAnswered_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("askesResolver");
        QTest::newRow("resolver knows it")
            << QStringLiteral("ok-station.tavirel.test") << true << true;
        QTest::newRow("no such host") << QStringLiteral("nxstation.tavirel.test") << false << true;
        QTest::newRow("hosts file")
            << QString::fromLatin1(test::DnsNamespace::hostsName) << true << false;
    }

    void namesAreAnswered()
    {
        QFETCH(QString, host);
        QFETCH(bool, found);
        QFETCH(bool, askesResolver);
        HostLookup lookup;
        QSignalSpy done(&lookup, &HostLookup::finished);
        lookup.lookUp(host);
        QCOMPARE(done.size(), 0); // never from inside lookUp()
        // Well before the resolver's 30 s timeout.
        QVERIFY(done.wait(20000));
        const auto addresses = done.at(0).at(0).value<QList<QHostAddress>>();
        const auto error = done.at(0).at(1).value<HostLookup::Error>();
        if (found) {
            QCOMPARE(error, HostLookup::Error::None);
            QCOMPARE(addresses.size(), 2);
            QVERIFY(addresses.contains(kV4));
            QVERIFY(addresses.contains(kV6));
        } else {
            QCOMPARE(error, HostLookup::Error::NotFound);
            QVERIFY(addresses.isEmpty());
        }
        QCOMPARE(HostLookup::lookupsInProgress(), 0);
        const QString marker = QStringLiteral("ok-marker-%1.tavirel.test")
                                   .arg(QString::fromLatin1(QTest::currentDataTag()))
                                   .replace(u' ', u'-');
        const QStringList asked = askedBefore(marker);
        QVERIFY2(asked.contains(host) == askesResolver, qPrintable(asked.join(u' ')));
    }

    // Lookups the resolver never answers, many at once: no thread is made for them, each
    // holds its socket while it waits, and a name answered meanwhile is answered at once.
    // Called off (half by abort(), half by destruction), nothing of theirs is left: no
    // socket, no query, no signal.
    void stuckLookupsAreCalledOff()
    {
        constexpr int kStuck = 40;
        const int threads = threadCount();
        const int files = openFiles();
        const qsizetype asked = m_dns.requests().size();
        std::vector<std::unique_ptr<HostLookup>> stuck;
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        QElapsedTimer started;
        started.start();
        for (int i = 0; i < kStuck; ++i) {
            stuck.push_back(std::make_unique<HostLookup>());
            spies.push_back(
                std::make_unique<QSignalSpy>(stuck.back().get(), &HostLookup::finished));
            stuck.back()->lookUp(QStringLiteral("stuck%1.tavirel.test").arg(i));
        }
        qInfo("%d lookups started in %lld us on this thread", kStuck,
              started.nsecsElapsed() / 1000);
        // Every one of them asked (for both families).
        QVERIFY(m_dns.waitForRequests(int(asked) + 2 * kStuck, 20000));
        QCOMPARE(HostLookup::lookupsInProgress(), kStuck);
        QCOMPARE(threadCount(), threads);
        QVERIFY2(openFiles() >= files + kStuck, qPrintable(QString::number(openFiles() - files)));

        HostLookup good;
        QSignalSpy goodDone(&good, &HostLookup::finished);
        good.lookUp(QStringLiteral("ok-meanwhile.tavirel.test"));
        QVERIFY(goodDone.wait(20000));
        QCOMPARE(goodDone.at(0).at(1).value<HostLookup::Error>(), HostLookup::Error::None);

        for (int i = 0; i < kStuck; ++i) {
            QVERIFY(stuck[size_t(i)]->isRunning());
            if (i % 2 == 0)
                stuck[size_t(i)]->abort();
            else
                stuck[size_t(i)].reset();
        }
        QCOMPARE(HostLookup::lookupsInProgress(), 0);
        QCOMPARE(openFiles(), files);
        QCOMPARE(threadCount(), threads);
        // Whatever was queued before they were called off is delivered now, and is nothing.
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < kStuck; i += 2) {
            QCOMPARE(spies[size_t(i)]->size(), 0);
            QVERIFY(!stuck[size_t(i)]->isRunning());
        }
    }

    // A lookup started again calls the one before off: only the second answers.
    void lookingUpAgainReplaces()
    {
        HostLookup lookup;
        QSignalSpy done(&lookup, &HostLookup::finished);
        lookup.lookUp(QStringLiteral("stuck-replaced.tavirel.test"));
        QCOMPARE(HostLookup::lookupsInProgress(), 1);
        lookup.lookUp(QStringLiteral("nxreplacement.tavirel.test"));
        QCOMPARE(HostLookup::lookupsInProgress(), 1);
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(1).value<HostLookup::Error>(), HostLookup::Error::NotFound);
        QCOMPARE(HostLookup::lookupsInProgress(), 0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(done.size(), 1);
    }

    // Connecting by name: the addresses in turn until one accepts (a listener on one family
    // only refuses the other first, whichever order the lookup gave).
    void connectsByName_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("listenOn");
        const QString hosts = QString::fromLatin1(test::DnsNamespace::hostsName);
        QTest::newRow("resolver, IPv4 listener")
            << QStringLiteral("ok-v4.tavirel.test") << "127.0.0.1";
        QTest::newRow("resolver, IPv6 listener") << QStringLiteral("ok-v6.tavirel.test") << "::1";
        QTest::newRow("hosts file, IPv4 listener") << hosts << "127.0.0.1";
        QTest::newRow("hosts file, IPv6 listener") << hosts << "::1";
        QTest::newRow("address") << QStringLiteral("127.0.0.1") << "127.0.0.1";
    }

    void connectsByName()
    {
        QFETCH(QString, host);
        QFETCH(QString, listenOn);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(listenOn)));
        QTcpSocket socket;
        SocketConnect attempt(&socket, host, server.serverPort());
        QSignalSpy connected(&attempt, &SocketConnect::connected);
        QSignalSpy failed(&attempt, &SocketConnect::failed);
        QVERIFY(connected.wait(20000));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(socket.peerAddress(), QHostAddress(listenOn));
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    }

    // What a socket reports of a name that does not resolve, and of addresses that all
    // refuse: the listener hears the same as from a socket given the name.
    void failuresAreTheSocketsOwn_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QAbstractSocket::SocketError>("error");
        QTest::newRow("no such host")
            << QStringLiteral("nxconnect.tavirel.test") << QAbstractSocket::HostNotFoundError;
        QTest::newRow("every address refuses")
            << QStringLiteral("ok-refused.tavirel.test") << QAbstractSocket::ConnectionRefusedError;
    }

    void failuresAreTheSocketsOwn()
    {
        QFETCH(QString, host);
        QFETCH(QAbstractSocket::SocketError, error);
        QTcpSocket socket;
        SocketConnect attempt(&socket, host, test::refusedPort());
        QSignalSpy connected(&attempt, &SocketConnect::connected);
        QSignalSpy failed(&attempt, &SocketConnect::failed);
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.at(0).at(0).value<QAbstractSocket::SocketError>(), error);
        QCOMPARE(connected.size(), 0);
        if (error == QAbstractSocket::ConnectionRefusedError)
            QCOMPARE(attempt.addresses().size(), 2); // both tried
    }

    // An attempt whose name never resolves, let go: the lookup ends with it, and the
    // socket stays unconnected.
    void stuckConnectIsCalledOff()
    {
        const int files = openFiles();
        QTcpSocket socket;
        auto attempt = std::make_unique<SocketConnect>(
            &socket, QStringLiteral("stuck-connect.tavirel.test"), 80);
        QSignalSpy failed(attempt.get(), &SocketConnect::failed);
        QTRY_VERIFY_WITH_TIMEOUT(m_dns.requests().contains(attempt->host()), 20000);
        QCOMPARE(HostLookup::lookupsInProgress(), 1);
        attempt.reset();
        QCOMPARE(HostLookup::lookupsInProgress(), 0);
        QCOMPARE(openFiles(), files);
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(failed.size(), 0);
    }

    // TLS to a name: the certificate is checked against the name (its only subject), not
    // against the address the socket connects to.
    void tlsChecksTheName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString host = QStringLiteral("ok-secure.tavirel.test");
        const QString certPath = dir.filePath(QStringLiteral("c.pem"));
        const QString keyPath = dir.filePath(QStringLiteral("k.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=") + host, QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:") + host, QStringLiteral("-keyout"),
                       keyPath, QStringLiteral("-out"), certPath});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        TlsServer server;
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(certPath);
        QCOMPARE(certs.size(), 1);
        server.cert = certs.first();
        QFile keyFile(keyPath);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        server.key = QSslKey(keyFile.readAll(), QSsl::Rsa);
        QVERIFY(!server.key.isNull());
        QVERIFY(server.listen(QHostAddress::LocalHost));

        QSslSocket socket;
        QSslConfiguration config = socket.sslConfiguration();
        config.addCaCertificates(certs);
        socket.setSslConfiguration(config);
        SocketConnect attempt(&socket, host, server.serverPort());
        QSignalSpy connected(&attempt, &SocketConnect::connected);
        QSignalSpy failed(&attempt, &SocketConnect::failed);
        QVERIFY(connected.wait(30000) || !failed.isEmpty());
        QVERIFY2(failed.isEmpty(), qPrintable(socket.errorString()));
        QVERIFY(socket.isEncrypted());
        QCOMPARE(socket.peerAddress(), kV4);
        QCOMPARE(socket.peerVerifyName(), host);
    }
};

int main(int argc, char** argv)
{
    g_ns = test::enterDnsNamespace(argc, argv);
    // Before the first lookup of the process: a resolver that takes its time to give up.
    qputenv("RES_OPTIONS", "timeout:30 attempts:2");
    QCoreApplication app(argc, argv);
    TestHostLookup tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_hostlookup.moc"
