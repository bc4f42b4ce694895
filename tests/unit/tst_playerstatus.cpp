// The strip's one-line status for every state and failure.

#include "player/playersession.h"

#include <QTest>

using tavirel::player::FailReason;
using tavirel::player::State;
using tavirel::player::statusText;

class TestPlayerStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("buffer");
        QTest::addColumn<FailReason>("reason");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");

        QTest::newRow("idle") << State::Idle << 0 << FailReason::None << ""
                              << "";
        QTest::newRow("connecting") << State::Connecting << 0 << FailReason::None << ""
                                    << "正在连接…";
        QTest::newRow("buffering") << State::Buffering << 37 << FailReason::None << ""
                                   << "正在缓冲 37%";
        QTest::newRow("playing") << State::Playing << 100 << FailReason::None << ""
                                 << "正在播放";
        QTest::newRow("playing with title")
            << State::Playing << 100 << FailReason::None << "晚间新闻"
            << "正在播放：晚间新闻";
        QTest::newRow("paused") << State::Paused << 100 << FailReason::None << ""
                                << "已暂停";
        QTest::newRow("stopped") << State::Stopped << 0 << FailReason::None << ""
                                 << "已停止";
        QTest::newRow("host") << State::Failed << 0 << FailReason::HostNotFound << ""
                              << "找不到主机";
        QTest::newRow("refused") << State::Failed << 0 << FailReason::ConnectionRefused << ""
                                 << "连接被拒绝";
        QTest::newRow("timeout") << State::Failed << 0 << FailReason::TimedOut << ""
                                 << "连接超时";
        QTest::newRow("unreachable") << State::Failed << 0 << FailReason::Unreachable << ""
                                     << "网络不通";
        QTest::newRow("not audio") << State::Failed << 0 << FailReason::NotAudio << ""
                                   << "不是音频流";
        QTest::newRow("bad response") << State::Failed << 0 << FailReason::BadResponse << ""
                                      << "服务器响应无效";
        QTest::newRow("cannot open") << State::Failed << 0 << FailReason::CannotOpen << ""
                                     << "无法打开该地址";
    }

    void text()
    {
        QFETCH(State, state);
        QFETCH(int, buffer);
        QFETCH(FailReason, reason);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(statusText(state, buffer, reason, title), expected);
    }
};

QTEST_GUILESS_MAIN(TestPlayerStatus)
#include "tst_playerstatus.moc"
