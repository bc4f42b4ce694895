#include "common.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QWindow>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace tavirel::bench {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold spaces): the first
// is the state, field 3 of proc(5).
QList<QByteArray> statFields(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

} // namespace

QList<int> descendants(int root)
{
    QList<int> all{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const int pid = entry.toInt(&ok);
            if (!ok || all.contains(pid))
                continue;
            const QList<QByteArray> fields = statFields(pid);
            if (fields.size() > 1 && all.contains(fields[1].toInt())) {
                all.append(pid);
                grew = true;
            }
        }
    }
    return all;
}

double treeCpuSeconds(int root)
{
    // Each live thread's run time in ns (the first field of its schedstat): finer than the
    // clock ticks of /proc/<pid>/stat, which count in steps of 10 ms.
    qint64 ns = 0;
    for (int pid : descendants(root)) {
        const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(taskDir + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
            if (f.open(QIODevice::ReadOnly))
                ns += f.readAll().split(' ').value(0).toLongLong();
        }
    }
    return double(ns) / 1e9;
}

ExposeReporter::ExposeReporter(QWindow* window, std::function<void()> done)
    : QObject(window), m_done(std::move(done))
{
    window->installEventFilter(this);
}

bool ExposeReporter::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_reported && event->type() == QEvent::Expose &&
        static_cast<QWindow*>(watched)->isExposed()) {
        m_reported = true;
        std::printf("exposed %lld\n", static_cast<long long>(monotonicNs()));
        std::fflush(stdout);
        if (m_done)
            m_done();
    }
    return false;
}

} // namespace tavirel::bench
