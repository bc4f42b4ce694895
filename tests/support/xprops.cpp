/*
 * Runs the X utilities xprop and xwininfo as child processes and parses their text. Every query
 * goes through run(), which gives an empty string when the program does not finish within 10 s or
 * exits non-zero, so each parser then returns an empty list or an invalid QSize.
 */
#include "xprops.h"

#include <QProcess>
#include <QRegularExpression>

namespace tavirel::test {

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QSize sizeAfter(const QString& text, const QString& label)
{
    // The label is escaped so it matches literally; "program specified minimum size: 200 by 150"
    // gives QSize(200, 150).
    const QRegularExpression re(QRegularExpression::escape(label) +
                                QStringLiteral(":\\s*(\\d+) by (\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

} // namespace

QString xProperty(WId window, const QString& property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
}

QList<quint32> xPropertyWords(WId window, const QString& property)
{
    const QString text = xProperty(window, property);
    // Only the text after the first '=' holds values; without one the property is taken as
    // missing.
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {};
    QList<quint32> words;
    for (const QString& part : text.mid(eq + 1).split(QLatin1Char(','))) {
        bool ok = false;
        // Base 0 reads "0x3" as hex and plain digits as decimal; a part that does not parse is
        // dropped rather than ending the list.
        const quint32 v = part.trimmed().toUInt(&ok, 0);
        if (ok)
            words.append(v);
    }
    return words;
}

QSize xWindowSize(WId window)
{
    const QString text =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    const QRegularExpression w(QStringLiteral("Width:\\s*(\\d+)"));
    const QRegularExpression h(QStringLiteral("Height:\\s*(\\d+)"));
    const auto mw = w.match(text);
    const auto mh = h.match(text);
    if (!mw.hasMatch() || !mh.hasMatch())
        return {};
    return {mw.captured(1).toInt(), mh.captured(1).toInt()};
}

QSize xMinimumSize(WId window)
{
    return sizeAfter(xProperty(window, QStringLiteral("WM_NORMAL_HINTS")),
                     QStringLiteral("program specified minimum size"));
}

QSize xMaximumSize(WId window)
{
    return sizeAfter(xProperty(window, QStringLiteral("WM_NORMAL_HINTS")),
                     QStringLiteral("program specified maximum size"));
}

} // namespace tavirel::test
