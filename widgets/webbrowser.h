#pragma once

#include "core/ports.h"
#include "widgets/webengine_module.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

class QLabel;

namespace tavirel {

// The browser component: a plain widget that hosts a web view. navigate() returns at once;
// the engine itself is brought up right after the widget is first painted, and the page
// asked for before that is requested the moment the engine is there.
// Owns its view; the view is destroyed before this widget, page before profile.
class WebBrowser : public QWidget, public BrowserPort
{
    Q_OBJECT
public:
    explicit WebBrowser(QWidget* parent = nullptr, WebViewSettings settings = {});
    ~WebBrowser() override;

    void navigate(const QString& address) override;

    // The last address handed to navigate(), empty before the first call.
    QString requestedAddress() const { return m_requested; }
    // How many times navigate() was called.
    int navigateCount() const { return m_navigateCount; }
    bool engineLoaded() const { return m_view != nullptr; }
    // The engine's own widget, null until the engine is loaded.
    QWidget* viewWidget() const;

    // Brings the engine up now instead of after the first paint. Returns false (and
    // logs why) when the engine module cannot be loaded; the widget then stays blank.
    bool loadEngine();

    // Settings of the process the engine needs before the QApplication exists; the
    // program's main() calls it first thing.
    static void prepareProcess();

    // Location of the engine module, found next to the executable or in the
    // installed library folder.
    static QString engineModulePath();

    // Whether the page is let go while this widget's window is hidden (off by default):
    // the page is frozen at once, and discarded DiscardAfterMs later, which ends its
    // renderer process. Shown again, the widget shows the picture it had when it was
    // hidden until the page is back and painted. A page that loaded fine less than
    // FreshForMs before comes back from the engine's memory cache without a request;
    // an older one, or one that had failed, is loaded again from its server.
    void setReleaseWhenHidden(bool release);
    static constexpr int DiscardAfterMs = 5000;
    static constexpr qint64 FreshForMs = 10 * 60 * 1000;
    // Other times than the above (for tests).
    void setReleaseTimes(int discardAfterMs, qint64 freshForMs);

    // The page's state now (Active before the engine is loaded).
    PageLifecycle pageLifecycle() const;
    // The page's renderer process, 0 while it has none.
    qint64 renderProcessId() const;
    // Whether the picture from before the page was let go covers the view now.
    bool showsSnapshot() const;

Q_SIGNALS:
    void engineReady();
    void loadFinished(const QUrl& url, bool ok);
    // The hidden page has been discarded: its renderer is on its way out.
    void pageReleased();
    // The page let go while hidden is back and painted; the picture is gone.
    void pageRestored();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void releasePage();
    void onViewShowing();
    void onPageBack();

    WebViewSettings m_settings;
    std::unique_ptr<WebView> m_view;
    QString m_requested;
    int m_navigateCount = 0;
    bool m_pendingNavigate = false;
    bool m_loadScheduled = false;
    bool m_loadFailed = false;
    bool m_releaseWhenHidden = false;
    bool m_lastLoadOk = false;
    qint64 m_freshForMs = FreshForMs;
    QElapsedTimer m_loadedAt; // since the last load that succeeded
    QTimer m_discardTimer;
    QPixmap m_snapshot;
    QLabel* m_cover = nullptr;
};

} // namespace tavirel
