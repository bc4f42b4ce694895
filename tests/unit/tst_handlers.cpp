// A failing event handler is logged under its name and the program carries on.
#include "core/handlers.h"

#include <QRegularExpression>
#include <QTest>
#include <stdexcept>

// Each slot hands tavirel::runHandler a name and a lambda, then checks the lambda ran, which
// warning came out and, after a failure, that a later call still runs.
class TestHandlers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void failureIsLoggedAndContained_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("logged");
        QTest::newRow("std::exception")
            << 0 << QStringLiteral("bjdtxwgb_Click failed: no such station");
        QTest::newRow("anything else") << 1 << QStringLiteral("bjdtxwgb_Click failed");
    }

    void failureIsLoggedAndContained()
    {
        QFETCH(int, kind);
        QFETCH(QString, logged);
        bool reachedFailure = false;
        bool ranAfter = false;
        // Escaping the logged text and anchoring it with ^ and $ makes the regex match only that
        // exact warning, so a message with extra text around it does not count as the expected
        // one.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') +
                                                              QRegularExpression::escape(logged) +
                                                              QLatin1Char('$')));
        tavirel::runHandler("bjdtxwgb_Click", [&] {
            reachedFailure = true;
            if (kind == 0)
                throw std::runtime_error("no such station");
            // A thrown int carries no message, so the expected warning is the handler name and
            // "failed" with nothing after it.
            throw 42;
        });
        // The next event is handled as usual.
        tavirel::runHandler("Form_Load", [&] { ranAfter = true; });
        QVERIFY(reachedFailure);
        QVERIFY(ranAfter);
    }

    void successLogsNothing()
    {
        int calls = 0;
        // The pattern "." matches any non-empty warning, so a successful handler that logs
        // anything fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        tavirel::runHandler("Form_Load", [&] { ++calls; });
        QCOMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(TestHandlers)
#include "tst_handlers.moc"
