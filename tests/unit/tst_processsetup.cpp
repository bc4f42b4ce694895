// The process settings made before the QApplication exists: our defaults where the
// environment says nothing, the user's own values where it does.
#include "platform/webbrowser.h"

#include <QCoreApplication>
#include <QTest>

class TestProcessSetup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("no OpenGL in the window system")
            << QByteArray("QT_XCB_GL_INTEGRATION") << QByteArray("none");
        QTest::newRow("user's choice kept") << QByteArray("QT_QUICK_BACKEND") << QByteArray("rhi");
        QTest::newRow("no Mesa shader cache")
            << QByteArray("MESA_SHADER_CACHE_DISABLE") << QByteArray("true");
        QTest::newRow("no NVIDIA shader cache")
            << QByteArray("__GL_SHADER_DISK_CACHE") << QByteArray("0");
    }

    void defaults()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QCOMPARE(qgetenv(name.constData()), value);
    }

    void noShaderDiskCache()
    {
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_DisableShaderDiskCache));
    }
};

int main(int argc, char** argv)
{
    qunsetenv("QT_XCB_GL_INTEGRATION");
    qunsetenv("MESA_SHADER_CACHE_DISABLE");
    qunsetenv("__GL_SHADER_DISK_CACHE");
    qputenv("QT_QUICK_BACKEND", "rhi"); // as a user who wants the GPU would set it
    tavirel::WebBrowser::prepareProcess();
    QCoreApplication app(argc, argv);
    TestProcessSetup tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_processsetup.moc"
