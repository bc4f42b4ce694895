// How the engine reads libVLC's log: each line below is one that libVLC 3.0 logged (after
// formatting, with the kind of object that logged it) during the player's fault tests on
// loopback servers. Ports, host names and paths are those of the run they were taken from.

#include "player/engine/vlclog.h"

#include <QByteArray>
#include <QList>
#include <QTest>
#include <string_view>

using tavirel::Failure;
using namespace tavirel::player;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

std::string_view view(const QByteArray& b)
{
    return {b.constData(), size_t(b.size())};
}

QByteArray name(Failure f)
{
    return tavirel::failureName(f);
}

// tst_mediaplayer failures(garbage bytes): the server answers with random bytes; libVLC
// quotes their first line.
const QByteArray
    GarbageReply("invalid HTTP reply 'R\xf2&e\xa6\x0c\x12\xd2\x89\x18]\x95\x0e\xe8\x81"
                 "6\x09\x16ok\x11=\x17\x8dl\x0f\xd3\x90\x1f\xf2"
                 "9\xa1\xa0\x95\xf2\x0f\x93\x95"
                 "e\x0c\xf9"
                 "8\x0b\x8e\xdb\"Jk$\x8a\x1e\x92N\x8f\xd0\xae.\x1a\x94\x92\xa3"
                 "0_\x18\x8c\xb6\x10\x90\x0f\x9e"
                 "4\x7f\xae\x88m\xc6Pw\x95\xect\\L\?\xcb.\xb2\xc7>\x14\x93L\x86~\xe0W\xba"
                 "rI\x9b\xfa\x12\x1e\x83k*\xc1W&\xee}k'");

// Splits "object|message" as the table writes a line.
std::pair<QByteArray, QByteArray> split(const QByteArray& line)
{
    const qsizetype bar = line.indexOf('|');
    return {line.left(bar), line.mid(bar + 1)};
}

} // namespace

class TestVlcLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneLine_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<Failure>("expected");
        const auto row = [](const char* tag, const char* object, const QByteArray& message,
                            Failure expected) {
            QTest::newRow(tag) << QByteArray(object) << message << expected;
        };

        // tst_mediaplayer failures(refused port): nothing listens at an http:// address.
        row("http refused: connect", "stream", "connection failed: Connection refused",
            Failure::ConnectionRefused);
        row("http refused: access", "stream", "HTTP connection failure", Failure::BadResponse);
        row("http refused: target", "stream", "cannot connect to 127.0.0.1:35621", Failure::None);
        row("http refused: input", "input", "Your input can't be opened", Failure::CannotOpen);
        row("http refused: MRL", "input",
            "VLC is unable to open the MRL 'http://127.0.0.1:35621/fm'. Check the log for details.",
            Failure::CannotOpen);
        // The same run: the audio output finds no sound server. Not the stream's fault.
        row("no sound server", "audio output",
            "PulseAudio server connection failure: Connection refused", Failure::None);

        // tst_mediaplayer failures(refused port mms).
        row("mms refused: tcp", "stream", "failed to open a connection (tcp)", Failure::None);
        row("mms refused: server", "stream", "cannot connect to server", Failure::None);
        row("mms refused: MRL", "input",
            "VLC is unable to open the MRL 'mms://127.0.0.1:45219/fm'. Check the log for details.",
            Failure::CannotOpen);

        // tst_playerdns unknownHostFails: the private resolver knows no such name.
        row("unknown host http", "stream",
            "cannot resolve nxweb.tavirel.test: Name or service not known", Failure::HostNotFound);
        row("unknown host http, port", "stream",
            "cannot resolve nxweb.tavirel.test port 80 : Name or service not known",
            Failure::HostNotFound);
        row("unknown host http: target", "stream", "cannot connect to nxweb.tavirel.test:80",
            Failure::None);
        row("unknown host mms", "stream",
            "cannot resolve nxradio.tavirel.test port 1755 : Name or service not known",
            Failure::HostNotFound);

        // tst_playerdns uiThreadStaysFreeWithStuckLookups and tst_faultstorm: a resolver that
        // never answers; the lookup runs out or is cut short when the attempt is dropped.
        row("dns timeout", "stream",
            "cannot resolve stuck65.tavirel.test port 80 : Temporary failure in name resolution",
            Failure::HostNotFound);
        row("dns cut short", "stream", "cannot resolve stuck14.tavirel.test: System error",
            Failure::HostNotFound);
        row("dns cut short mms", "stream",
            "cannot resolve stuck11.tavirel.test port 1755 : System error", Failure::HostNotFound);

        // tst_mediaplayer failures(garbage bytes).
        row("garbage reply", "stream", GarbageReply, Failure::BadResponse);

        // tst_mediaplayer failures(web page with fragment, flash movie): the input opens and
        // the demuxer finds no audio; the session tells that case by its tracks, not here.
        row("page: demux guess", "demux",
            "this does not look like an MPEG PS stream, continuing anyway", Failure::None);
        row("page: resync", "demux", "garbage at input from 509, trying to resync...",
            Failure::None);

        // tst_mediaplayer silentServerCanBeGivenUp, tst_playerpolicy
        // silentServerGivesWayToTheNext: a server that accepts and says nothing, until the
        // attempt is dropped.
        row("silent: command", "stream", "failed to receive command (aborting)", Failure::None);
        row("silent: send", "stream", "failed to send command", Failure::None);
        row("silent: interrupted", "stream", "read error: Interrupted system call", Failure::None);
        row("silent: answer", "stream", "failed to read answer", Failure::None);
        row("silent: buffer", "stream", "cannot fill buffer", Failure::None);

        // tst_playerpolicy mmsReachesAnHttpOnlyServerQuickly: MMS over TCP at a server that
        // speaks only HTTP.
        row("mms at http server", "stream", "cannot read data 2", Failure::BadResponse);

        // tst_playerpolicy stallInTheStreamIsRidden: ordinary chatter while a stream plays.
        row("late pcr", "input",
            "ES_OUT_SET_(GROUP_)PCR  is called too late (pts_delay increased to 300 ms)",
            Failure::None);

        // A loopback server answering 404 (run by hand; no fault test has one): libVLC says
        // only that the input cannot be opened.
        row("http 404: status", "stream", "HTTP 404 error", Failure::None);
        row("http 404: reply", "stream", "error: HTTP/1.1 404 Not Found", Failure::None);
    }

    void oneLine()
    {
        QFETCH(QByteArray, object);
        QFETCH(QByteArray, message);
        QFETCH(Failure, expected);
        QCOMPARE(name(classifyVlcLog(view(object), view(message))), name(expected));
    }

    // The lines of one attempt in the order libVLC logged them: the attempt keeps the most
    // specific reason, whichever line came first.
    void attempt_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<Failure>("expected");

        const QList<QByteArray> httpRefused = {
            "audio output|PulseAudio server connection failure: Connection refused",
            "stream|HTTP connection failure",
            "stream|connection failed: Connection refused",
            "stream|cannot connect to 127.0.0.1:35621",
            "input|Your input can't be opened",
            "input|VLC is unable to open the MRL 'http://127.0.0.1:35621/fm'. "
            "Check the log for details.",
        };
        const QList<QByteArray> unknownHostMms = {
            "stream|cannot resolve nxradio.tavirel.test port 1755 : Name or service not known",
            "stream|failed to open a connection (tcp)",
            "stream|cannot connect to server",
            "stream|cannot resolve nxradio.tavirel.test port 80 : Name or service not known",
            "input|Your input can't be opened",
            "input|VLC is unable to open the MRL 'mms://nxradio.tavirel.test/fm1006'. "
            "Check the log for details.",
        };
        const QList<QByteArray> garbage = {
            "stream|HTTP connection failure",
            "stream|" + GarbageReply,
            "input|Your input can't be opened",
            "input|VLC is unable to open the MRL 'http://127.0.0.1:44085/x'. "
            "Check the log for details.",
        };
        const QList<QByteArray> http404 = {
            "stream|HTTP 404 error",
            "stream|error: HTTP/1.1 404 Not Found",
            "input|Your input can't be opened",
            "input|VLC is unable to open the MRL 'http://127.0.0.1:58171/missing'. "
            "Check the log for details.",
        };
        const QList<QByteArray> silentGivenUp = {
            "audio output|PulseAudio server connection failure: Connection refused",
            "stream|failed to receive command (aborting)",
            "stream|cannot connect to server",
            "stream|read error: Interrupted system call",
            "stream|failed to read answer",
        };
        QTest::newRow("http refused") << httpRefused << Failure::ConnectionRefused;
        QTest::newRow("unknown host mms") << unknownHostMms << Failure::HostNotFound;
        QTest::newRow("garbage") << garbage << Failure::BadResponse;
        QTest::newRow("http 404") << http404 << Failure::CannotOpen;
        QTest::newRow("silent, given up") << silentGivenUp << Failure::None;
    }

    void attempt()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(Failure, expected);
        Failure kept = Failure::None;
        for (const QByteArray& line : lines) {
            const auto [object, message] = split(line);
            kept = moreSpecificVlcReason(kept, classifyVlcLog(view(object), view(message)));
        }
        QCOMPARE(name(kept), name(expected));
    }
};

QTEST_GUILESS_MAIN(TestVlcLog)
#include "tst_vlclog.moc"
