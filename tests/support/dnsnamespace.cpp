#include "dnsnamespace.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace tavirel::test {

namespace {
const char* const InsideEnv = "TAVIREL_DNS_NAMESPACE";
const char* const ResolverEnv = "TAVIREL_DNS_RESOLVER";
} // namespace

DnsNamespace enterDnsNamespace(int argc, char** argv)
{
    DnsNamespace ns;
    if (qEnvironmentVariable(InsideEnv) == QLatin1String("1")) {
        ns.inside = true;
        ns.resolver = qEnvironmentVariable(ResolverEnv);
        return ns;
    }
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QStringLiteral("true")});
    const bool canUnshare = probe.waitForFinished(10000) &&
                            probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    if (canUnshare) {
        const QString resolver =
            QStringLiteral("127.0.0.%1").arg(QRandomGenerator::global()->bounded(100, 250));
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
            if (systemHosts.open(QIODevice::ReadOnly))
                h.write(systemHosts.readAll() + "\n");
            h.write(QByteArray("127.0.0.1 ") + DnsNamespace::hostsName + "\n::1 " +
                    DnsNamespace::hostsName + "\n");
            h.close();
            qputenv(InsideEnv, "1");
            qputenv(ResolverEnv, resolver.toLatin1());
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
            std::vector<char*> cargs;
            for (QByteArray& a : args)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            execvp("unshare", cargs.data());
            std::perror("execvp unshare");
        }
        QFile::remove(conf);
        QFile::remove(hosts);
    }
    ns.skipReason = QStringLiteral("no private mount namespace here (unshare -m failed); lookups "
                                   "would leave the machine");
    return ns;
}

} // namespace tavirel::test
