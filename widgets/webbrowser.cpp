#include "widgets/webbrowser.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHideEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QPainter>
#include <QPluginLoader>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qopenglcontext_p.h>
#include <qpa/qplatformintegration.h>

namespace tavirel {

namespace {

// Qt WebEngine renders through a GL context shared with the program's. Qt creates that
// context at application start when asked to, which would put libGL and the software
// rasteriser before the first paint; we create it here instead, just before the engine
// module is loaded, which is the moment the engine first looks for it.
void ensureSharedGlContext()
{
    if (qt_gl_global_share_context())
        return;
    // The engine reads the context's format even when it paints in software, so the object
    // must exist; it is only made a real context when the platform has OpenGL (not by
    // default, see prepareProcess()).
    auto* context = new QOpenGLContext(qApp);
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (QGuiApplicationPrivate::platformIntegration()->hasCapability(
            QPlatformIntegration::OpenGL) &&
        !context->create())
        qCWarning(lcBrowser) << "no OpenGL context for the web engine; it paints in software";
    qt_gl_set_global_share_context(context);
}

WebEngineFactory* engineFactory(QString* error)
{
    // The module stays loaded for the rest of the run: Chromium cannot be unloaded.
    static QPluginLoader* loader = nullptr;
    static WebEngineFactory* factory = nullptr;
    if (factory)
        return factory;
    const QString path = WebBrowser::engineModulePath();
    if (path.isEmpty()) {
        *error = QStringLiteral("web engine module not found");
        return nullptr;
    }
    if (!loader) {
        ensureSharedGlContext();
        loader = new QPluginLoader(path);
    }
    QObject* instance = loader->instance();
    factory = qobject_cast<WebEngineFactory*>(instance);
    if (!factory)
        *error = loader->errorString();
    return factory;
}

} // namespace

WebBrowser::WebBrowser(QWidget* parent, WebViewSettings settings)
    : QWidget(parent), m_settings(std::move(settings))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    if (!m_settings.openExternally) {
        m_settings.openExternally = [](const QUrl& url) {
            if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
                QDesktopServices::openUrl(url);
        };
    }
    auto userLoadFinished = m_settings.loadFinished;
    m_settings.loadFinished = [this, userLoadFinished](const QUrl& url, bool ok) {
        m_lastLoadOk = ok;
        if (ok)
            m_loadedAt.start();
        if (userLoadFinished)
            userLoadFinished(url, ok);
        Q_EMIT loadFinished(url, ok);
    };
    auto userPageBack = m_settings.pageBack;
    m_settings.pageBack = [this, userPageBack] {
        if (userPageBack)
            userPageBack();
        onPageBack();
    };
    m_settings.lifecycleChanged = [this](int state) {
        if (PageLifecycle(state) == PageLifecycle::Discarded)
            Q_EMIT pageReleased();
    };
    m_discardTimer.setSingleShot(true);
    m_discardTimer.setInterval(DiscardAfterMs);
    connect(&m_discardTimer, &QTimer::timeout, this, &WebBrowser::releasePage);
}

WebBrowser::~WebBrowser()
{
    // The view (and with it the page) goes before anything else of ours.
    m_view.reset();
}

void WebBrowser::prepareProcess()
{
    // What the user's environment says wins; these are only our defaults.
    const auto setDefault = [](const char* name, const char* value) {
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, value);
    };
    // The banner is a small static page: the engine paints it in software and the program
    // draws without OpenGL. That keeps libGL and the GL driver (with Mesa's software
    // rasteriser, libLLVM too) out of the processes: about 70 MiB less PSS, and nothing of
    // the window needs GL.
    // Someone who names either setting wants the GPU path: then neither is touched.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION") &&
        !qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        qputenv("QT_QUICK_BACKEND", "software");
    }
    // Nothing on the user's disk: no shader caches, neither Qt's nor the GL driver's
    // (they would be written if someone turns OpenGL back on).
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    setDefault("MESA_SHADER_CACHE_DISABLE", "true");
    setDefault("__GL_SHADER_DISK_CACHE", "0");
    // The engine's start-up report is for its developers (QT_LOGGING_RULES still wins).
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

QString WebBrowser::engineModulePath()
{
    const QString name = QStringLiteral("libtavirel-webengine.so");
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        appDir + QLatin1Char('/') + name,
        // The portable folder: the program at its top.
        appDir + QStringLiteral("/" TAVIREL_PLUGIN_SUBDIR "/") + name,
        QDir::cleanPath(appDir + QStringLiteral("/../" TAVIREL_PLUGIN_SUBDIR "/") + name),
        QStringLiteral(TAVIREL_BUILD_MODULE_DIR "/") + name,
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

QWidget* WebBrowser::viewWidget() const
{
    return m_view ? m_view->widget() : nullptr;
}

void WebBrowser::navigate(const QString& address)
{
    m_requested = address;
    ++m_navigateCount;
    if (m_view)
        m_view->navigate(QUrl(address));
    else
        m_pendingNavigate = true;
}

bool WebBrowser::loadEngine()
{
    if (m_view)
        return true;
    if (m_loadFailed)
        return false;
    QString error;
    WebEngineFactory* factory = engineFactory(&error);
    if (!factory) {
        m_loadFailed = true;
        qCWarning(lcBrowser) << "cannot load the web engine:" << error;
        return false;
    }
    m_view.reset(factory->createView(this, m_settings));
    QWidget* w = m_view->widget();
    w->installEventFilter(this);
    w->setGeometry(rect());
    w->show();
    setFocusProxy(w);
    Q_EMIT engineReady();
    if (m_pendingNavigate) {
        m_pendingNavigate = false;
        m_view->navigate(QUrl(m_requested));
    }
    return true;
}

void WebBrowser::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), m_settings.background);
    if (!m_view && !m_loadScheduled) {
        // First paint: the window is on screen. Bring the engine up right after it.
        m_loadScheduled = true;
        QTimer::singleShot(0, this, [this] {
            // A window closed or hidden meanwhile brings the engine up when shown again.
            if (isVisible())
                loadEngine();
            else
                m_loadScheduled = false;
        });
    }
}

void WebBrowser::resizeEvent(QResizeEvent*)
{
    if (m_view)
        m_view->widget()->setGeometry(rect());
    if (m_cover)
        m_cover->setGeometry(rect());
}

void WebBrowser::setReleaseWhenHidden(bool release)
{
    m_releaseWhenHidden = release;
    if (!release)
        m_discardTimer.stop();
}

void WebBrowser::setReleaseTimes(int discardAfterMs, qint64 freshForMs)
{
    m_discardTimer.setInterval(discardAfterMs);
    m_freshForMs = freshForMs;
}

PageLifecycle WebBrowser::pageLifecycle() const
{
    return m_view ? m_view->lifecycle() : PageLifecycle::Active;
}

qint64 WebBrowser::renderProcessId() const
{
    return m_view ? m_view->renderProcessId() : 0;
}

bool WebBrowser::showsSnapshot() const
{
    return m_cover && m_cover->isVisible();
}

void WebBrowser::hideEvent(QHideEvent* event)
{
    // Only our own hiding (the window going into the tray), not what the window system
    // does to the window (a minimised window keeps its page).
    if (!m_releaseWhenHidden || !m_view || event->spontaneous())
        return;
    // What the page shows now, to stand in for it when the window comes back before the
    // page has been painted again. Taken while the page is still live.
    if (m_view->lifecycle() == PageLifecycle::Active && !showsSnapshot())
        m_snapshot = m_view->widget()->grab();
    // The view is hidden with us; the engine freezes the page once it takes it as hidden.
    m_view->setLifecycle(PageLifecycle::Frozen);
    m_discardTimer.start();
}

void WebBrowser::releasePage()
{
    if (isVisible() || !m_view)
        return;
    m_view->setLifecycle(PageLifecycle::Discarded);
}

void WebBrowser::showEvent(QShowEvent*)
{
    m_discardTimer.stop();
}

bool WebBrowser::eventFilter(QObject* watched, QEvent* event)
{
    // The view is shown before this widget hears of it, and the engine brings a discarded
    // page back the moment its view shows: the cover must be up before that.
    if (m_view && watched == m_view->widget() && event->type() == QEvent::Show)
        onViewShowing();
    return QWidget::eventFilter(watched, event);
}

void WebBrowser::onViewShowing()
{
    m_discardTimer.stop();
    switch (m_view->lifecycle()) {
    case PageLifecycle::Active:
        // Hidden only a moment: nothing was done yet, and nothing will be.
        m_view->setLifecycle(PageLifecycle::Active);
        return;
    case PageLifecycle::Frozen:
        // The renderer kept the page and its last frame.
        m_view->setLifecycle(PageLifecycle::Active);
        return;
    case PageLifecycle::Discarded:
        break;
    }
    if (!m_snapshot.isNull()) {
        if (!m_cover) {
            m_cover = new QLabel(this);
            m_cover->setAttribute(Qt::WA_OpaquePaintEvent);
            m_cover->setFocusPolicy(Qt::NoFocus);
            m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_cover->setPixmap(m_snapshot);
        m_cover->setGeometry(rect());
        m_cover->raise();
        m_cover->show();
    }
    const bool fresh = m_lastLoadOk && m_loadedAt.isValid() && m_loadedAt.elapsed() < m_freshForMs;
    // Back to Active, the engine loads the page it had again, taking what its memory
    // cache still holds without asking the server.
    m_view->setLifecycle(PageLifecycle::Active);
    if (!fresh && !m_requested.isEmpty()) {
        // Old, or it had failed: the server is asked again.
        m_view->navigate(QUrl(m_requested));
    }
}

void WebBrowser::onPageBack()
{
    m_snapshot = QPixmap();
    // After the view has painted the frame it was given.
    QTimer::singleShot(0, this, [this] {
        if (m_cover)
            m_cover->hide();
        Q_EMIT pageRestored();
    });
}

} // namespace tavirel
