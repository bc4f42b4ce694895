// The program's end while name lookups hang, as a new user met it: choices of stations whose
// host never resolves, then Form1 closed with its close button. The process must be
// gone within a second of the close, the web engine's helper processes must end with it,
// and nothing may be left on disk.
//
// The program runs as a child process: this binary again, running the program's own
// runProgram() (what main() runs) with a catalogue of stuck stations, a banner that never
// leaves the machine (about:blank) and its sound captured instead of played. A child is the
// only place where the end of main(), static destruction and the process's exit can be
// watched from outside. The test tells the child on its stdin when to choose the next station
// and when to close: each choice once the resolver has been asked for the previous one's
// host, the close once it has been asked for the last, so that lookups really hang at the
// close however busy the machine is.
//
// Runs in a private mount namespace whose resolver never answers (see dnsnamespace.h), with
// the resolver timeouts the user had (30 s, two attempts: RES_OPTIONS). Where no namespace
// can be made the test says why and skips.

#include "app/program.h"
#include "app/radioapp.h"
#include "support/dnsnamespace.h"
#include "support/streamservers.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <qpa/qwindowsysteminterface.h>
#include <unistd.h>

using namespace tavirel;

namespace {

test::DnsNamespace g_ns;

const char* const ChildFlag = "--program-child";
constexpr qint64 ExitLimitMs = 1000; // from the close to the end of the process
constexpr int HelperLimitMs = 5000;  // for the web engine's helpers, after the program

qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The stations chosen, in order: http:// and mms:// by turns, each on a host of its own
// whose lookup never returns.
QStringList stuckAddresses(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << (i % 2 == 0 ? QStringLiteral("http://stuck%1.tavirel.test/live.mp3").arg(i)
                           : QStringLiteral("mms://stuck%1.tavirel.test/fm1006").arg(i));
    return out;
}

// pid's state letter from /proc (R, S, Z, ...); 0 when there is no such process.
char processState(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

qint64 parentOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 1 ? rest[1].toLongLong() : -1;
}

// Every process below `root`: each process's parent read once, then followed down.
QList<qint64> descendantsOf(qint64 root)
{
    QHash<qint64, qint64> parents;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (ok)
            parents.insert(pid, parentOf(pid));
    }
    QList<qint64> found{root};
    for (qsizetype i = 0; i < found.size(); ++i)
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (it.value() == found[i] && !found.contains(it.key()))
                found << it.key();
    found.removeFirst();
    return found;
}

// A Chromium helper's --type (zygote, renderer, utility, ...), or its program's name. A
// helper may have rewritten its command line into one string with spaces between the
// arguments.
QByteArray helperKind(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> args = f.readAll().replace('\0', ' ').split(' ');
    for (const QByteArray& arg : args)
        if (arg.startsWith("--type="))
            return arg.mid(7);
    return args.value(0).mid(args.value(0).lastIndexOf('/') + 1);
}

// Everything below `path`, relative to it.
QStringList entriesBelow(const QString& path)
{
    QStringList out;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(path).relativeFilePath(it.next());
    return out;
}

// The child: the program as main() runs it, with the test's stations and banner. Once Form1
// shows, it reads lines on stdin: "choose N" chooses station N from Form1's menu bar, "close"
// gives Form1 the close event a window manager sends for its close button. Lines on stdout
// tell the parent when it closed and which helper processes the program had.
int runChild(int argc, char** argv)
{
    const int count = QByteArray(argv[2]).toInt();
    const QStringList addresses = stuckAddresses(count);
    QString text = QStringLiteral("卡住的电台\tstuck\n");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("  电台%1\tstuck%1\t%2\n").arg(i).arg(addresses[i]);
    QString error;
    const std::optional<stations::Catalogue> catalogue = stations::Catalogue::parse(text, &error);
    if (!catalogue) {
        std::fprintf(stderr, "bad catalogue: %s\n", qPrintable(error));
        return 2;
    }
    test::PcmCapture pcm;
    ProgramOptions options;
    options.config.catalogue = &*catalogue;
    options.config.advertisementAddress = QStringLiteral("about:blank");
    options.config.player.engine.pcm = pcm.tap();
    options.started = [](RadioApp& radio) {
        QPointer<MainWindow> form = radio.mainWindow();
        const auto choose = [form](const QByteArray& index) {
            const QString name = QStringLiteral("stuck") + QString::fromLatin1(index);
            QAction* action = form->menuBar()->findChild<QAction*>(name);
            if (!action) {
                std::fprintf(stdout, "NO STATION %s\n", qPrintable(name));
                std::fflush(stdout);
                return;
            }
            action->trigger();
        };
        const auto close = [form] {
            QByteArray helpers = "HELPERS";
            QByteArray kinds = "KINDS";
            for (qint64 pid : descendantsOf(getpid())) {
                helpers += ' ' + QByteArray::number(pid);
                kinds += ' ' + helperKind(pid);
            }
            std::fprintf(stdout, "%s\n%s\nCLOSING %lld\n", helpers.constData(), kinds.constData(),
                         static_cast<long long>(monotonicMs()));
            std::fflush(stdout);
            // What the platform does when the window manager reports the close button.
            QWindowSystemInterface::handleCloseEvent(form->windowHandle());
        };
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, form);
        auto pending = std::make_shared<QByteArray>();
        QObject::connect(input, &QSocketNotifier::activated, form, [=] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input->setEnabled(false);
                return;
            }
            pending->append(buffer, n);
            qsizetype end = 0;
            while ((end = pending->indexOf('\n')) >= 0) {
                const QByteArray line = pending->left(end);
                pending->remove(0, end + 1);
                if (line.startsWith("choose "))
                    choose(line.mid(7));
                else if (line == "close")
                    close();
            }
        });
    };
    runProgram(argc, argv, options);
}

} // namespace

class TestProgramExit : public QObject
{
    Q_OBJECT

    test::ScriptServer m_dns;

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_ns.inside)
            QSKIP(qPrintable(g_ns.skipReason));
        QVERIFY(m_dns.start(QStringLiteral("dns"), {}, g_ns.resolver, 53));
    }

    void endsWithinASecondOfClose_data()
    {
        QTest::addColumn<int>("choices");
        QTest::newRow("eight choices") << 8;
        QTest::newRow("two choices") << 2;
    }

    void endsWithinASecondOfClose()
    {
        QFETCH(int, choices);
        QTemporaryDir home;
        QTemporaryDir runtime; // the web engine's scratch folder goes here (0700, as it must be)
        QVERIFY(home.isValid() && runtime.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("RES_OPTIONS"), QStringLiteral("timeout:30 attempts:2"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QLatin1String(ChildFlag), QString::number(choices)});
        QVERIFY(child.waitForStarted(10000));
        const qint64 pid = child.processId();

        // Each choice once the previous one's lookup is hanging in the resolver, and the close
        // once the last one's is: every chosen host asked for and never answered.
        const QStringList chosen = stuckAddresses(choices);
        for (int i = 0; i < choices; ++i) {
            child.write("choose " + QByteArray::number(i) + '\n');
            const QString host = QUrl(chosen[i]).host();
            QTRY_VERIFY2_WITH_TIMEOUT(
                m_dns.requests().contains(host) || child.state() == QProcess::NotRunning,
                qPrintable(host + u" not asked for; asked: " + m_dns.requests().join(u' ')), 60000);
            QVERIFY2(child.state() != QProcess::NotRunning, child.readAll().constData());
        }
        // And once the banner's page has a renderer: the web engine's helpers must end too.
        const auto hasRenderer = [pid] {
            const QList<qint64> below = descendantsOf(pid);
            return std::any_of(below.begin(), below.end(),
                               [](qint64 p) { return helperKind(p) == "renderer"; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(hasRenderer() || child.state() == QProcess::NotRunning, 60000);
        QVERIFY2(child.state() != QProcess::NotRunning, child.readAll().constData());
        child.write("close\n");

        // Until the close, then until the end: at most 90 s (longer than one hung lookup,
        // so that a process that waits for lookups shows how long it took).
        QByteArray out;
        qint64 closedAt = -1;
        QList<qint64> helpers;
        QByteArray helperKinds;
        QElapsedTimer wait;
        wait.start();
        while (closedAt < 0 && child.state() != QProcess::NotRunning && wait.elapsed() < 90000) {
            child.waitForReadyRead(100);
            out += child.readAll();
            for (const QByteArray& line : out.split('\n')) {
                if (line.startsWith("CLOSING "))
                    closedAt = line.mid(8).toLongLong();
                if (line.startsWith("KINDS"))
                    helperKinds = line.mid(6);
                if (line.startsWith("HELPERS")) {
                    helpers.clear();
                    for (const QByteArray& p : line.mid(7).split(' '))
                        if (!p.isEmpty())
                            helpers << p.toLongLong();
                }
            }
        }
        QVERIFY2(closedAt >= 0, out.constData());
        // 1 s after the close, what the process is still doing (its threads by name).
        QStringList threadsLeft;
        while (child.state() != QProcess::NotRunning && monotonicMs() < closedAt + 90000) {
            child.waitForFinished(10);
            if (threadsLeft.isEmpty() && child.state() != QProcess::NotRunning &&
                monotonicMs() > closedAt + ExitLimitMs) {
                for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                               .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(task));
                    QFile wchan(QStringLiteral("/proc/%1/task/%2/wchan").arg(pid).arg(task));
                    if (comm.open(QIODevice::ReadOnly))
                        threadsLeft << QString::fromUtf8(comm.readAll().trimmed()) +
                                           (wchan.open(QIODevice::ReadOnly)
                                                ? u'/' + QString::fromUtf8(wchan.readAll())
                                                : QString());
                }
                threadsLeft.sort();
            }
        }
        const bool ended = child.state() == QProcess::NotRunning;
        const qint64 endedAt = monotonicMs();
        out += child.readAll();
        if (!ended) {
            child.kill();
            child.waitForFinished(10000);
        }
        const qint64 took = endedAt - closedAt;
        qInfo("%d choices: the process %s %lld ms after the close", choices,
              ended ? "ended" : "was still running", took);
        if (!threadsLeft.isEmpty())
            qInfo("threads 1 s after the close: %s", qPrintable(threadsLeft.join(u", ")));

        // The web engine's helpers go with the program.
        QElapsedTimer helperWait;
        helperWait.start();
        QList<qint64> alive = helpers;
        const auto gone = [](qint64 p) {
            const char state = processState(p);
            return state == 0 || state == 'Z';
        };
        const qsizetype aliveAtEnd =
            helpers.size() - std::count_if(helpers.begin(), helpers.end(), gone);
        while (!alive.isEmpty() && helperWait.elapsed() < HelperLimitMs) {
            alive.removeIf(gone);
            if (!alive.isEmpty())
                QThread::msleep(5);
        }
        qInfo("%lld helper processes of the web engine (%s), %lld of them still running when "
              "the program ended, %s %lld ms later",
              qint64(helpers.size()), helperKinds.constData(), qint64(aliveAtEnd),
              alive.isEmpty() ? "all gone" : "not all gone", helperWait.elapsed());
        if (!alive.isEmpty())
            for (qint64 p : alive)
                ::kill(pid_t(p), SIGKILL);

        QVERIFY2(ended, out.constData());
        QVERIFY2(took < ExitLimitMs,
                 qPrintable(QStringLiteral("%1 ms from close to exit\n").arg(took) +
                            QString::fromLocal8Bit(out)));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(!out.contains("NO STATION"));
        QVERIFY2(!helpers.isEmpty(), "the web engine started no helper process");
        QVERIFY2(alive.isEmpty(),
                 qPrintable(QStringLiteral("%1 helper processes still running").arg(alive.size())));
        // Nothing on disk: not in the home, and the engine's scratch folder is gone.
        const QStringList written = entriesBelow(home.path());
        QVERIFY2(written.isEmpty(), qPrintable(written.join(u'\n')));
        const QStringList scratch =
            QDir(runtime.path())
                .entryList({QStringLiteral("tavirel-radio-*")}, QDir::AllEntries | QDir::Hidden);
        QVERIFY2(scratch.isEmpty(), qPrintable(scratch.join(u' ')));
    }
};

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], ChildFlag) == 0)
        return runChild(argc, argv);
    g_ns = test::enterDnsNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    TestProgramExit tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_programexit.moc"
