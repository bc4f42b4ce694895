#pragma once

#include "core/ports.h"
#include "widgets/webengine_module.h"

#include <QPointer>
#include <QWidget>
#include <memory>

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

Q_SIGNALS:
    void engineReady();
    void loadFinished(const QUrl& url, bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    WebViewSettings m_settings;
    std::unique_ptr<WebView> m_view;
    QString m_requested;
    int m_navigateCount = 0;
    bool m_pendingNavigate = false;
    bool m_loadScheduled = false;
    bool m_loadFailed = false;
};

} // namespace tavirel
