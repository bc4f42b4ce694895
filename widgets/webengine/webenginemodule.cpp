// The web engine module: Qt WebEngine behind the WebEngineFactory contract.
// Loaded at run time by WebBrowser; nothing else in the program links Qt WebEngine.

#include "widgets/webengine_module.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <memory>

namespace tavirel {
namespace {

bool isWebScheme(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// A page that asks for a window of its own gets this one instead: it is never shown, takes
// the first address the new window would load, hands it on and goes away.
class PopupCatcher : public QWebEnginePage
{
public:
    PopupCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> open)
        : QWebEnginePage(profile), m_open(std::move(open))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && !m_done) {
            m_done = true;
            if (isWebScheme(url) && m_open)
                m_open(url);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(const QUrl&)> m_open;
    bool m_done = false;
};

class GuardedPage : public QWebEnginePage
{
public:
    GuardedPage(QWebEngineProfile* profile, QObject* parent, const WebViewSettings& settings)
        : QWebEnginePage(profile, parent), m_settings(settings)
    {
        setBackgroundColor(settings.background);
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, Feature feature) {
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) { onLoadFinished(ok); });
        // A page's address changes when its document commits, just before it first paints:
        // from then on what is behind it is the page background.
        connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
            if (!url.isEmpty() && backgroundColor() != m_settings.pageBackground)
                setBackgroundColor(m_settings.pageBackground);
        });
    }

    void go(const QUrl& url)
    {
        m_target = url;
        m_showingFallback = false;
        load(url);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (isWebScheme(url) || url.scheme() == QLatin1String("about"))
            return true;
        // Our own fallback page is set as HTML (a data: address); pages may not go there.
        if (url.scheme() == QLatin1String("data"))
            return type != NavigationTypeLinkClicked && (!isMainFrame || m_settingFallback);
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        return new PopupCatcher(profile(), m_settings.openExternally);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override
    {
        // Pages' console output is theirs; keep it out of our log.
    }

private:
    void onLoadFinished(bool ok)
    {
        if (m_settingFallback) {
            m_settingFallback = false;
            return;
        }
        const QUrl failed = m_target;
        if (m_settings.loadFinished)
            m_settings.loadFinished(failed, ok);
        if (!ok && !m_showingFallback) {
            m_showingFallback = true;
            m_settingFallback = true;
            QString html = m_settings.fallbackHtml;
            if (html.isEmpty())
                html = QStringLiteral("<html><body></body></html>");
            html.replace(QLatin1String("%1"), failed.toString().toHtmlEscaped());
            // The base address keeps links in the fallback page (e.g. "try again") relative
            // to the page that failed.
            setHtml(html, failed);
        }
    }

    WebViewSettings m_settings;
    QUrl m_target;
    bool m_showingFallback = false;
    bool m_settingFallback = false;
};

class EngineView : public WebView
{
public:
    EngineView(QWidget* parent, const WebViewSettings& settings)
    {
        // No storage name: an off-the-record profile, nothing of it reaches the disk.
        m_profile = new QWebEngineProfile();
        // Off the record, the engine still makes (empty) folders below its storage path
        // when a page touches storage APIs. Point it at a folder of our own in the
        // session's runtime directory (a tmpfs), removed again with the view.
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty()) {
            m_scratch =
                std::make_unique<QTemporaryDir>(runtime + QStringLiteral("/tavirel-radio-XXXXXX"));
            if (m_scratch->isValid())
                m_profile->setPersistentStoragePath(m_scratch->path());
        }
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_profile->setSpellCheckEnabled(false);
        QObject::connect(m_profile, &QWebEngineProfile::downloadRequested, m_profile,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });

        m_view = new QWebEngineView(parent);
        m_page = new GuardedPage(m_profile, m_view, settings);
        QWebEngineSettings* s = m_page->settings();
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        // Nothing shows a page icon, so none is fetched.
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
        m_view->setPage(m_page);
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
        m_pageBack = settings.pageBack;
        QObject::connect(m_page, &QWebEnginePage::loadFinished, m_view, [this] {
            if (m_comingBack)
                waitForFirstFrame();
        });
        // The view's hiding reaches the page a moment later than the widget's.
        QObject::connect(m_page, &QWebEnginePage::visibleChanged, m_view, [this](bool visible) {
            if (!visible && m_pending != QWebEnginePage::LifecycleState::Active) {
                const auto state = m_pending;
                m_pending = QWebEnginePage::LifecycleState::Active;
                m_page->setLifecycleState(state);
            }
        });
        // However it comes back from Discarded (asked, or the view shown again), the page
        // loads again; it is back once that has been painted.
        QObject::connect(m_page, &QWebEnginePage::lifecycleStateChanged, m_view,
                         [this, changed = settings.lifecycleChanged] {
                             const PageLifecycle now = lifecycle();
                             if (m_last == PageLifecycle::Discarded && now == PageLifecycle::Active)
                                 m_comingBack = true;
                             m_last = now;
                             if (changed)
                                 changed(int(now));
                         });
    }

    ~EngineView() override
    {
        // Page before profile, or the engine complains at exit.
        delete m_view;
        delete m_profile;
        removeScratch();
    }

    QWidget* widget() override { return m_view; }
    void navigate(const QUrl& url) override { m_page->go(url); }

    void setLifecycle(PageLifecycle state) override
    {
        using State = QWebEnginePage::LifecycleState;
        const State target = state == PageLifecycle::Active   ? State::Active
                             : state == PageLifecycle::Frozen ? State::Frozen
                                                              : State::Discarded;
        const State now = m_page->lifecycleState();
        m_pending = State::Active;
        if (now == target)
            return;
        if (target != State::Active && m_page->isVisible()) {
            m_pending = target;
            return;
        }
        m_page->setLifecycleState(target);
    }

    PageLifecycle lifecycle() const override
    {
        switch (m_page->lifecycleState()) {
        case QWebEnginePage::LifecycleState::Frozen:
            return PageLifecycle::Frozen;
        case QWebEnginePage::LifecycleState::Discarded:
            return PageLifecycle::Discarded;
        case QWebEnginePage::LifecycleState::Active:
            break;
        }
        return PageLifecycle::Active;
    }

    qint64 renderProcessId() const override { return m_page->renderProcessPid(); }

private:
    // A page coming back from Discarded has loaded: it is back once the view has drawn a
    // frame after that. The view draws through a Qt Quick scene of its own (made anew with
    // each renderer); a page whose frame was drawn before the load ended may draw no other,
    // so a moment after the load counts as well.
    void waitForFirstFrame()
    {
        m_comingBack = false;
        auto done = std::make_shared<bool>(false);
        auto back = [this, done] {
            if (*done)
                return;
            *done = true;
            if (m_pageBack)
                m_pageBack();
        };
        const auto* scene = m_view->findChild<QQuickWidget*>();
        if (scene && scene->quickWindow())
            QObject::connect(scene->quickWindow(), &QQuickWindow::afterRendering, m_view, back,
                             Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(300, m_view, back);
    }

    // The engine's own threads may still be finishing a file in the folder as the profile
    // goes; one pass of removal then fails and leaves the folder behind (seen on a loaded
    // machine: "Unable to remove ... tavirel-radio-XXXXXX"). Tried again for a moment.
    void removeScratch()
    {
        if (!m_scratch || !m_scratch->isValid())
            return;
        m_scratch->setAutoRemove(false);
        QDir dir(m_scratch->path());
        const QDeadlineTimer deadline(1000);
        while (!dir.removeRecursively() && !deadline.hasExpired())
            QThread::msleep(20);
    }

    std::unique_ptr<QTemporaryDir> m_scratch; // outlives the profile (declared first)
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
    GuardedPage* m_page = nullptr;
    std::function<void()> m_pageBack;
    bool m_comingBack = false;
    PageLifecycle m_last = PageLifecycle::Active;
    // Asked for while the page was still shown.
    QWebEnginePage::LifecycleState m_pending = QWebEnginePage::LifecycleState::Active;
};

} // namespace

class WebEngineModule : public QObject, public WebEngineFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TavirelWebEngineFactory_iid)
    Q_INTERFACES(tavirel::WebEngineFactory)
public:
    WebView* createView(QWidget* parent, const WebViewSettings& settings) override
    {
        return new EngineView(parent, settings);
    }
};

} // namespace tavirel

#include "webenginemodule.moc"
