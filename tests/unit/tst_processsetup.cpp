// The process settings made before the QApplication exists: our defaults where the
// environment says nothing, the user's own values where it does.
#include "widgets/webbrowser.h"

#include <QCoreApplication>
#include <QTest>

namespace {
const QList<QByteArray> Names = {"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND",
                                 "MESA_SHADER_CACHE_DISABLE", "__GL_SHADER_DISK_CACHE"};
// "-" stands for unset.
using Env = QList<QByteArray>;
} // namespace

class TestProcessSetup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void environment_data()
    {
        QTest::addColumn<Env>("before"); // in the order of Names
        QTest::addColumn<Env>("after");
        QTest::newRow("nothing named: software painting, no shader caches")
            << Env{"-", "-", "-", "-"} << Env{"none", "software", "true", "0"};
        // Whoever names either painting setting wants the GPU: neither is touched.
        QTest::newRow("Qt Quick backend named")
            << Env{"-", "rhi", "-", "-"} << Env{"-", "rhi", "true", "0"};
        QTest::newRow("GL integration named")
            << Env{"xcb_glx", "-", "-", "-"} << Env{"xcb_glx", "-", "true", "0"};
        QTest::newRow("cache settings named")
            << Env{"-", "-", "false", "1"} << Env{"none", "software", "false", "1"};
    }

    void environment()
    {
        QFETCH(Env, before);
        QFETCH(Env, after);
        for (int i = 0; i < Names.size(); ++i) {
            if (before[i] == "-")
                qunsetenv(Names[i].constData());
            else
                qputenv(Names[i].constData(), before[i]);
        }
        tavirel::WebBrowser::prepareProcess();
        for (int i = 0; i < Names.size(); ++i) {
            const QByteArray expected = after[i] == "-" ? QByteArray() : after[i];
            QCOMPARE(qEnvironmentVariableIsSet(Names[i].constData()), after[i] != "-");
            QCOMPARE(qgetenv(Names[i].constData()), expected);
        }
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_DisableShaderDiskCache));
    }
};

QTEST_GUILESS_MAIN(TestProcessSetup)
#include "tst_processsetup.moc"
