#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

namespace tavirel {

// The program's end rule: it runs while any of its windows is loaded. A window counts as
// loaded from track() until it is destroyed (our windows are deleted when closed);
// a hidden window still counts. When the last one goes, lastWindowUnloaded() is emitted
// once, from the event loop.
class WindowLifetime : public QObject
{
    Q_OBJECT
public:
    explicit WindowLifetime(QObject* parent = nullptr);

    void track(QWidget* window);
    int loadedCount() const;

Q_SIGNALS:
    void lastWindowUnloaded();

private:
    void onDestroyed(QObject* window);

    std::vector<QObject*> m_loaded;
    bool m_ended = false;
};

} // namespace tavirel
