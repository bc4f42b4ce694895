/*
 * Wraps the X command-line tools in functions that parse their text output. Every query goes
 * through runTool, where a null result marks a tool that failed or timed out and an empty non-null
 * one marks a silent success. Each parser turns a missing field into an empty string, 0, -1 or a
 * null QRect instead of an error. Windows are passed in as numbers and written as hex ids for the
 * tools.
 */
#include "desktopprobe.h"

#include <QProcess>
#include <QRegularExpression>

namespace tavirel::test {

QString runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    // The tool gets 10 s to start and 30 s to finish. A hung tool is killed and waited for, so no
    // child outlives the call.
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // An empty output is replaced by a non-null "", so callers testing isNull() can still tell
    // success from failure.
    return out.isNull() ? QStringLiteral("") : out;
}

static QString hex(quint64 window)
{
    // For example, 4194305 becomes "0x400001".
    return QStringLiteral("0x") + QString::number(window, 16);
}

QString mapState(quint64 window)
{
    const QString out = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex(window)});
    // Only the first word after "Map State:" is kept. No match, including after a failed run,
    // gives an empty string.
    const auto m = QRegularExpression(QStringLiteral("Map State: (\\w+)")).match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

static quint64 treeField(quint64 window, const QString& field)
{
    const QString out = runTool(QStringLiteral("xwininfo"),
                                {QStringLiteral("-children"), QStringLiteral("-id"), hex(window)});
    const auto m =
        QRegularExpression(field + QStringLiteral(" window id: (0x[0-9a-fA-F]+)")).match(out);
    // A matched "0x400001" loses its "0x" through mid(2) and is read in base 16 as 4194305. A
    // missing field gives 0.
    return m.hasMatch() ? m.captured(1).mid(2).toULongLong(nullptr, 16) : 0;
}

quint64 parentWindow(quint64 window)
{
    return treeField(window, QStringLiteral("Parent"));
}

quint64 rootWindow()
{
    const QString out = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    const auto m = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-fA-F]+)")).match(out);
    return m.hasMatch() ? m.captured(1).mid(2).toULongLong(nullptr, 16) : 0;
}

QString property(quint64 window, const QString& name)
{
    const QString out =
        runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), hex(window), name});
    // xprop prints NAME(TYPE) = value, and everything after the first " = " is returned trimmed.
    // Its message for an unset property contains "not found" and yields empty, just as a failed
    // run does.
    const int eq = out.indexOf(QLatin1String(" = "));
    if (out.isEmpty() || out.contains(QLatin1String("not found")) || eq < 0)
        return {};
    return out.mid(eq + 3).trimmed();
}

bool hasProperty(quint64 window, const QString& name)
{
    return !property(window, name).isEmpty();
}

static QPoint pointerPosition()
{
    const QString out = runTool(QStringLiteral("xdotool"),
                                {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    // --shell prints lines such as X=512 and Y=384. Negative values are accepted, and (-1, -1)
    // means either line was missing.
    const auto x = QRegularExpression(QStringLiteral("X=(-?\\d+)")).match(out);
    const auto y = QRegularExpression(QStringLiteral("Y=(-?\\d+)")).match(out);
    if (!x.hasMatch() || !y.hasMatch())
        return QPoint(-1, -1);
    return QPoint(x.captured(1).toInt(), y.captured(1).toInt());
}

bool pointerMove(QPoint global)
{
    // "--sync" waits for the pointer to move, which it never does if it is there already.
    if (pointerPosition() == global)
        return true;
    // mousemove prints nothing on success, so success is a non-null empty result.
    return !runTool(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                     QString::number(global.x()), QString::number(global.y())})
                .isNull();
}

bool pointerClick(QPoint global, int button, int repeat)
{
    if (!pointerMove(global))
        return false;
    // --delay puts 80 ms between repeated clicks; for example, repeat 2 gives a double click at
    // global.
    return !runTool(QStringLiteral("xdotool"),
                    {QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
                     QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)})
                .isNull();
}

} // namespace tavirel::test

namespace tavirel::test {

QRect nativeGeometry(quint64 window)
{
    const QString out = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex(window)});
    // Each field is the integer after "Name:" in xwininfo's output, or -1 if absent.
    auto field = [&out](const char* name) {
        const auto m =
            QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const int w = field("Width");
    const int h = field("Height");
    // A missing or zero size gives a null rect rather than a bogus one at (-1, -1).
    if (w <= 0 || h <= 0)
        return {};
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), w, h);
}

} // namespace tavirel::test
