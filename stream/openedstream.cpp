#include "stream/openedstream.h"

#include <QTcpSocket>

namespace tavirel {

OpenedStream::~OpenedStream()
{
    if (QTcpSocket* s = takeSocket()) {
        // Aborted on its own thread, where it lives now.
        QMetaObject::invokeMethod(
            s,
            [s] {
                s->abort();
                s->deleteLater();
            },
            Qt::QueuedConnection);
    }
}

QTcpSocket* OpenedStream::takeSocket()
{
    QTcpSocket* s = socket;
    socket = nullptr;
    return s;
}

} // namespace tavirel
