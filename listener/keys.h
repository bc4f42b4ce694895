#pragma once
// The program's keys, as the About window lists them: one table, read by the window that
// binds them and by the window that lists them.

#include <QList>
#include <QString>
#include <QStringList>

namespace tavirel::listener {

struct Key
{
    QString keys;
    QString command;
};

QList<Key> keyList();
// The same, a few keys a line, as the About window shows them.
QStringList keyLines();

} // namespace tavirel::listener
