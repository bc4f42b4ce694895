#pragma once
// Contract between the browser container (linked into the program) and the web engine
// module (loaded at run time, so Chromium's start-up never sits before the first paint).
// Only plain C++ and Qt types cross it; the module links Qt WebEngine, the program does not.

#include <QColor>
#include <QString>
#include <QUrl>
#include <QtPlugin>
#include <functional>

class QWidget;

namespace tavirel {

struct WebViewSettings
{
    // Shown instead of the engine's error page when a page cannot be loaded.
    // "%1" is replaced by the HTML-escaped address that failed.
    QString fallbackHtml;
    // Behind the view until a page has come in (no white flash in a coloured window)...
    QColor background = Qt::white;
    // ...and behind every page that sets no background of its own once it has, as in a
    // web browser.
    QColor pageBackground = Qt::white;
    // Called on the UI thread when a page finished loading (ok = false: failed, the
    // fallback page is shown).
    std::function<void(const QUrl&, bool)> loadFinished;
    // Called for an http(s) link that asked for a window of its own; the program opens
    // it in the user's web browser.
    std::function<void(const QUrl&)> openExternally;
    // Called once a page brought back from Discarded has loaded and been painted again.
    std::function<void()> pageBack;
    // Called when the page's lifecycle state has changed (see PageLifecycle).
    std::function<void(int)> lifecycleChanged;
};

// The page's life while nobody sees it: Frozen stops its scripts and timers, Discarded
// lets its renderer process go (the engine keeps only its address and history); Active
// again brings it back, a discarded page by loading it again.
enum class PageLifecycle
{
    Active,
    Frozen,
    Discarded
};

class WebView
{
public:
    virtual ~WebView() = default;
    virtual QWidget* widget() = 0;
    virtual void navigate(const QUrl& url) = 0;
    // Only a page that is not shown can be frozen or discarded: asked while it is still
    // shown, the page gets the state once the engine takes it as hidden, unless Active is
    // asked for meanwhile.
    virtual void setLifecycle(PageLifecycle state) = 0;
    virtual PageLifecycle lifecycle() const = 0;
    // The process id of the page's renderer, 0 while it has none.
    virtual qint64 renderProcessId() const = 0;
};

class WebEngineFactory
{
public:
    virtual ~WebEngineFactory() = default;
    // Creates a view owned by the caller, whose widget is a child of parent.
    virtual WebView* createView(QWidget* parent, const WebViewSettings& settings) = 0;
};

} // namespace tavirel

#define TavirelWebEngineFactory_iid "org.tavirel.radio.WebEngineFactory/1.1"
Q_DECLARE_INTERFACE(tavirel::WebEngineFactory, TavirelWebEngineFactory_iid)
