/*
 * Re-runs the test process inside a private mount namespace where /etc/resolv.conf and /etc/hosts
 * are bind-mounted over. Lookups there go to a resolver on a loopback address, and
 * DnsNamespace::hostsName maps to loopback. Outside the namespace, enterDnsNamespace re-execs the
 * same program through unshare and does not return on success. Inside, environment variables set
 * before that exec make it report inside and the resolver address. Where no mount namespace can be
 * made, it returns with skipReason set.
 */
#include "dnsnamespace.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tavirel::test {

namespace {
const char* const InsideEnv = "TAVIREL_DNS_NAMESPACE";
const char* const ResolverEnv = "TAVIREL_DNS_RESOLVER";

// 127.0.0.x with port 53 free: the network is shared with every other test run on the
// machine (other build folders too), and two resolvers cannot listen at one address.
QString freeResolverAddress()
{
    quint32 x = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        x = QRandomGenerator::global()->bounded(100u, 250u);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = htonl((127u << 24) | x);
        const bool free =
            fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0)
            ::close(fd);
        if (free)
            break;
    }
    return QStringLiteral("127.0.0.%1").arg(x);
}
} // namespace

DnsNamespace enterDnsNamespace(int argc, char** argv)
{
    DnsNamespace ns;
    // Already the re-run child, so nothing is set up again.
    if (qEnvironmentVariable(InsideEnv) == QLatin1String("1")) {
        ns.inside = true;
        ns.resolver = qEnvironmentVariable(ResolverEnv);
        return ns;
    }
    // A throwaway unshare running true tests whether mount namespaces can be made here, without
    // touching this process.
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QStringLiteral("true")});
    const bool canUnshare = probe.waitForFinished(10000) &&
                            probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    if (canUnshare) {
        const QString resolver = freeResolverAddress();
        // The pid in both file names keeps concurrent runs from sharing files.
        const QString conf =
            QDir::temp().filePath(QStringLiteral("tavirel-resolv-%1.conf").arg(getpid()));
        const QString hosts =
            QDir::temp().filePath(QStringLiteral("tavirel-hosts-%1").arg(getpid()));
        QFile f(conf);
        QFile h(hosts);
        QFile systemHosts(QStringLiteral("/etc/hosts"));
        if (f.open(QIODevice::WriteOnly) && h.open(QIODevice::WriteOnly)) {
            f.write("nameserver " + resolver.toLatin1() + "\n");
            f.close();
            // The system hosts file is copied first so its names still resolve. hostsName is then
            // added for both IPv4 and IPv6 loopback.
            if (systemHosts.open(QIODevice::ReadOnly))
                h.write(systemHosts.readAll() + "\n");
            h.write(QByteArray("127.0.0.1 ") + DnsNamespace::hostsName + "\n::1 " +
                    DnsNamespace::hostsName + "\n");
            h.close();
            qputenv(InsideEnv, "1");
            qputenv(ResolverEnv, resolver.toLatin1());
            // With sh -c, the next words become $0 (conf), $1 (hosts) and then the program and its
            // arguments. After both mounts and the removal of the temporary files, shift drops $1
            // so that "$@" is exactly argv, and exec replaces the shell.
            QByteArrayList args = {"unshare",
                                   "-m",
                                   "--propagation",
                                   "private",
                                   "--",
                                   "sh",
                                   "-c",
                                   "mount --bind \"$0\" /etc/resolv.conf && "
                                   "mount --bind \"$1\" /etc/hosts && rm -f \"$0\" \"$1\" && "
                                   "shift && exec \"$@\"",
                                   conf.toLocal8Bit(),
                                   hosts.toLocal8Bit(),
                                   QByteArray(argv[0])};
            for (int i = 1; i < argc; ++i)
                args << argv[i];
            // execvp needs a null-terminated char* array. The pointers stay valid because args
            // outlives the call.
            std::vector<char*> cargs;
            for (QByteArray& a : args)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            execvp("unshare", cargs.data());
            std::perror("execvp unshare");
        }
        // Reached only when the files could not be written or exec failed.
        QFile::remove(conf);
        QFile::remove(hosts);
    }
    ns.skipReason = QStringLiteral("no private mount namespace here (unshare -m failed); lookups "
                                   "would leave the machine");
    return ns;
}

} // namespace tavirel::test
