#pragma once
// 定时关闭: playback stops by itself after a number of minutes or at a time of day. The last
// part (30 s) fades the volume out step by step; then playback stops and the volume goes
// back to where it was when the fade began. Cancelling or setting a new time during the fade
// puts the volume back at once.
//
// No player and no widgets: what it acts on comes as three functions, and its clock (the
// length of a minute, of the fade, and the wall clock for a time of day) can be shortened,
// so that a test runs a "minute" in a second.
//
// Threads: the thread it lives in (the UI thread in the program).

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace tavirel::listener {

struct SleepTarget
{
    std::function<int()> volume;        // 0..100
    std::function<void(int)> setVolume; // 0..100
    std::function<void()> stop;         // ends playback
};

struct SleepClock
{
    qint64 minuteMs = 60'000;
    qint64 fadeMs = 30'000;
    // How often the volume steps down during the fade, and the time left is told otherwise.
    qint64 fadeStepMs = 250;
    qint64 tickMs = 1000;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

class SleepTimer : public QObject
{
    Q_OBJECT
public:
    // The choices the menus offer, in minutes.
    static constexpr int Presets[] = {15, 30, 45, 60, 90};

    explicit SleepTimer(SleepTarget target, SleepClock clock = {}, QObject* parent = nullptr);
    ~SleepTimer() override;

    // Stops playback after `minutes` (a new time replaces the old one); 0 or less cancels.
    void startMinutes(int minutes);
    // Stops playback at the next `time` of day on the clock (tomorrow's when it has passed
    // today, or is now).
    void startAt(QTime time);
    // No stop; a fade under way is undone.
    void cancel();

    bool isActive() const { return m_active; }
    bool isFading() const { return m_fading; }
    // Until playback stops; 0 when no timer runs.
    qint64 remainingMs() const;
    // "12:34", "1:02:03": time left as the menus and the tray show it (rounded up to the second).
    static QString formatRemaining(qint64 ms);

Q_SIGNALS:
    // A timer was set, changed or cancelled (isActive() tells which).
    void activeChanged(bool active);
    // About once a second while a timer runs, and each fade step.
    void remainingChanged(qint64 ms);
    void fadeStarted();
    // Playback was stopped by the timer; the volume is back.
    void finished();

private:
    void arm(qint64 ms);
    void onTick();
    void endFade();

    SleepTarget m_target;
    SleepClock m_clock;
    QTimer m_ticker;
    QElapsedTimer m_since;
    qint64 m_totalMs = 0;
    bool m_active = false;
    bool m_fading = false;
    int m_restoreVolume = 0;
};

} // namespace tavirel::listener
