#include "listener/address.h"

#include <QRegularExpression>

namespace tavirel::listener {

QStringList streamSchemes()
{
    return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mms"),
            QStringLiteral("mmsh"), QStringLiteral("mmst"),  QStringLiteral("mmsu"),
            QStringLiteral("rtsp"), QStringLiteral("rtmp")};
}

AddressCheck checkAddress(const QString& text)
{
    const QString input = text.trimmed();
    if (input.isEmpty())
        return {{}, QStringLiteral("没有输入地址")};
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (input.contains(space))
        return {{}, QStringLiteral("不是网络地址：地址中不能有空格")};
    for (const QChar c : input) {
        if (c.category() == QChar::Other_Control)
            return {{}, QStringLiteral("不是网络地址：含有控制字符")};
    }

    // "scheme:" at the front, as URLs write it; a bare "host:port/path" has digits after
    // its colon and is taken as http.
    static const QRegularExpression schemeRe(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"));
    QString withScheme = input;
    const QRegularExpressionMatch m = schemeRe.match(input);
    const bool hostPort =
        m.hasMatch() &&
        QRegularExpression(QStringLiteral("^\\d+(/|$)")).match(m.captured(2)).hasMatch();
    if (!m.hasMatch() || hostPort)
        withScheme = QStringLiteral("http://") + input;

    const QUrl url(withScheme, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!streamSchemes().contains(scheme)) {
        return {
            {},
            QStringLiteral("不能打开 %1: 地址，只能打开 http、https、mms 电台地址").arg(scheme)};
    }
    if (!url.isValid() || url.host().isEmpty())
        return {{}, QStringLiteral("不是有效的网络地址：%1").arg(input.left(80))};
    return {url, {}};
}

} // namespace tavirel::listener
