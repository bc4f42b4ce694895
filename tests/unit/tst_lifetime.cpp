// The program's end rule: it runs while any of its windows is loaded.
#include "app/lifetime.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using tavirel::WindowLifetime;

class TestLifetime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row lists steps as strings; "c:" and "h:" steps name their window by suffix, while "o"
    // always opens a fresh window. The hidden-main rows expect no end, because hiding does not
    // unload, so a hidden window still keeps the program running.
    void endRule_data()
    {
        // Steps on two windows: "main" and "other". c = close (unload), h = hide,
        // o = open the other window. ended = whether the program ends after all steps.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("ended");
        QTest::newRow("main closed alone") << QStringList{"c:main"} << true;
        QTest::newRow("main closed, other open") << QStringList{"o", "c:main"} << false;
        QTest::newRow("main closed, then other closed")
            << QStringList{"o", "c:main", "c:other"} << true;
        QTest::newRow("other closed first, then main")
            << QStringList{"o", "c:other", "c:main"} << true;
        QTest::newRow("main hidden, other closed")
            << QStringList{"o", "h:main", "c:other"} << false;
        QTest::newRow("main hidden only") << QStringList{"h:main"} << false;
    }

    // Every row starts from one shown and tracked main window, replays its steps, then checks both
    // the signal count and loadedCount() against the row's expected end.
    void endRule()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, ended);
        WindowLifetime lifetime;
        // The spy is attached before any window is tracked, so every emission during the steps is
        // counted.
        QSignalSpy spy(&lifetime, &WindowLifetime::lastWindowUnloaded);
        auto* main = new QWidget;
        // With WA_DeleteOnClose, close() destroys the widget. The pointer is therefore set to null
        // after each close, so the deletes at the end never touch a freed window.
        main->setAttribute(Qt::WA_DeleteOnClose);
        main->show();
        lifetime.track(main);
        QWidget* other = nullptr;
        for (const QString& step : steps) {
            if (step == QLatin1String("o")) {
                other = new QWidget;
                other->setAttribute(Qt::WA_DeleteOnClose);
                other->show();
                lifetime.track(other);
            } else {
                QWidget* w = step.endsWith(QLatin1String("main")) ? main : other;
                // This fails the row if a step names a window that was never opened or is already
                // closed.
                QVERIFY(w);
                if (step.startsWith(QLatin1String("c:"))) {
                    w->close();
                    if (w == main)
                        main = nullptr;
                    else
                        other = nullptr;
                } else {
                    w->hide();
                }
            }
            // Each step's events are processed before the next step, so the tracker sees closes
            // and hides in order.
            QCoreApplication::processEvents();
        }
        // The short wait lets queued work, such as deferred deletions, run before the checks.
        QTest::qWait(20);
        // An ended program must have emitted exactly once: no repeat on a later close.
        QCOMPARE(spy.count(), ended ? 1 : 0);
        QCOMPARE(lifetime.loadedCount() == 0, ended);
        // Deleting a null pointer does nothing. This only frees windows that were hidden or left
        // open.
        delete main;
        delete other;
    }
};

QTEST_MAIN(TestLifetime)
#include "tst_lifetime.moc"
