#pragma once
// The two operations the rest of the program asks of the embedded components.
// Everything engine-specific (libVLC, Chromium) stays behind these.

#include <QString>

namespace tavirel {

// Receives a station's stream address. Implementations return at once: the address is
// handed over exactly as given (nothing encoded, trimmed or compared) and playback of it
// starts without any further call. Putting the address that already plays starts it again.
class PlayerPort
{
public:
    virtual ~PlayerPort() = default;
    virtual void setUrl(const QString& url) = 0;
    // A station chosen by name: its caption (what the player shows while it plays, for a
    // station that sends no title of its own), then its address, put exactly as setUrl()
    // puts it. Players that show no caption only take the address.
    virtual void playStation(const QString& caption, const QString& url)
    {
        Q_UNUSED(caption);
        setUrl(url);
    }
};

// Points a browser at a page. Returns as soon as the request is taken; the page loads
// on its own afterwards.
class BrowserPort
{
public:
    virtual ~BrowserPort() = default;
    virtual void navigate(const QString& address) = 0;
};

} // namespace tavirel
