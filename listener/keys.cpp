/*
 * Holds the key table as display strings and groups it into lines for the About window.
 */
#include "listener/keys.h"

#include <algorithm>

namespace tavirel::listener {

QList<Key> keyList()
{
    return {{QStringLiteral("Ctrl+P"), QStringLiteral("播放/暂停")},
            {QStringLiteral("Ctrl+S"), QStringLiteral("停止")},
            {QStringLiteral("Ctrl+↑/↓"), QStringLiteral("音量")},
            {QStringLiteral("Ctrl+M"), QStringLiteral("静音")},
            {QStringLiteral("Ctrl+L"), QStringLiteral("打开地址")},
            {QStringLiteral("Ctrl+C"), QStringLiteral("复制当前播放")},
            {QStringLiteral("F10/Alt"), QStringLiteral("菜单栏")},
            {QStringLiteral("Menu/Shift+F10"), QStringLiteral("播放器菜单")}};
}

QStringList keyLines()
{
    const QList<Key> keys = keyList();
    QStringList lines;
    // Three keys a line, joined by three spaces: the eight keys give lines of three, three and
    // two.
    for (qsizetype i = 0; i < keys.size(); i += 3) {
        QStringList parts;
        // std::min keeps the last group short instead of reading past the list's end.
        for (qsizetype j = i; j < std::min(i + 3, keys.size()); ++j)
            parts << keys[j].keys + QLatin1Char(' ') + keys[j].command;
        lines << parts.join(QStringLiteral("   "));
    }
    return lines;
}

} // namespace tavirel::listener
