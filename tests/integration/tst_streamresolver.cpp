// The resolver against a real HTTP server on 127.0.0.1 answering every playlist shape and
// every misbehaviour stations show: what it hands the engine, in which order, and how it
// fails.

#include "stream/streamreader.h"
#include "stream/streamresolver.h"
#include "support/httpserver.h"
#include "support/ports.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

using namespace tavirel;
using tavirel::test::HttpAnswer;
using tavirel::test::HttpServer;

namespace tavirel {
// How QCOMPARE shows a fault.
char* toString(const Fault& fault)
{
    // QTest calls this to print both sides when a QCOMPARE of two faults fails, as the failure
    // name, a space and the detail number. The copy is made with qstrdup because QTest frees the
    // returned text with delete[].
    const QByteArray text =
        QByteArray(failureName(fault.kind)) + ' ' + QByteArray::number(fault.detail);
    return qstrdup(text.constData());
}
} // namespace tavirel

namespace {

// A few MPEG audio frame headers: what a live MP3 stream starts with.
QByteArray mpegChunk()
{
    // Each frame is a 4-byte header followed by 413 filler bytes, 417 bytes in all; eight copies
    // give 3336 bytes per chunk.
    QByteArray frame("\xFF\xFB\x90\x64", 4);
    frame += QByteArray(413, '\x55');
    return frame.repeated(8);
}

// Builds an ASX document with one Ref per address, kept in the order given and separated by CRLF
// line ends. The addresses go into the attribute as they are, with no XML escaping.
QByteArray asx(const QStringList& refs)
{
    QByteArray out = "<ASX version=\"3.0\">\r\n<Entry>\r\n";
    for (const QString& ref : refs)
        out += "  <Ref href=\"" + ref.toUtf8() + "\" />\r\n";
    return out + "</Entry>\r\n</ASX>\r\n";
}

// Every candidate of an address in order, as playback would ask for them if each failed in
// the engine, and why the resolver gave up at the end.
struct Resolution
{
    // Each candidate handed out, in the order candidateReady sent them.
    QStringList candidates;
    Fault reason;
    // Set only by exhausted; tells a finished run apart from one the wait gave up on.
    bool finished = false;
};

// Each candidateReady is recorded and answered at once with next(), as if the engine had failed
// that candidate, until the resolver sends exhausted. The guard is the context of both
// connections, so they are dropped when the function returns and the lambdas, which hold locals by
// reference, can never run afterwards.
Resolution resolveAll(StreamResolver& resolver, const QString& address)
{
    Resolution result;
    QObject guard;
    QObject::connect(&resolver, &StreamResolver::candidateReady, &guard,
                     [&](const QString& candidate) {
                         result.candidates.append(candidate);
                         resolver.next();
                     });
    QObject::connect(&resolver, &StreamResolver::exhausted, &guard, [&](Fault reason) {
        result.reason = reason;
        result.finished = true;
    });
    resolver.start(address);
    (void)QTest::qWaitFor([&] { return result.finished; }, 15000); // the caller checks
    return result;
}

// The read timeout of 1500 ms is the figure silentServerTimesOut and
// firstCandidateDoesNotWaitForLaterOnes measure against.
ResolverLimits testLimits()
{
    ResolverLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(3000);
    limits.readTimeout = std::chrono::milliseconds(1500);
    limits.mmshFirst = false; // the table shows the addresses as the playlists give them
    return limits;
}

} // namespace

class TestStreamResolver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void resolves_data();
    void resolves();
    void candidatesCarryTheirTitles_data();
    void candidatesCarryTheirTitles();
    void directStreamCostsOneRequest();
    void firstCandidateDoesNotWaitForLaterOnes();
    void hugeAnswerIsBounded();
    void silentServerTimesOut();
    void cancelStopsEverything();
    void mmsIsAskedOverHttpFirst_data();
    void mmsIsAskedOverHttpFirst();

private:
    // Calling it with an empty path gives the base that "{base}" stands for. The tables rely on
    // that base plus "/stream.mp3" being equal to url("/stream.mp3").
    QString url(const QString& path) const { return m_server.url(path); }
    QString expand(QString text) const;

    HttpServer m_server;
    QString m_deadHttp; // an address where nothing listens
};

QString TestStreamResolver::expand(QString text) const
{
    return text.replace(QStringLiteral("{base}"), url(QString()))
        .replace(QStringLiteral("{dead}"), m_deadHttp);
}

void TestStreamResolver::initTestCase()
{
    QVERIFY(m_server.listen());
    // refusedPort() gives a port where no one listens, so connecting there fails with
    // ConnectionRefused instead of timing out.
    m_deadHttp = QStringLiteral("http://127.0.0.1:%1/dead").arg(test::refusedPort());

    // The plain MP3 stream that most playlists below point to; the tables expect it back as
    // "{base}/stream.mp3".
    const QString stream = url("/stream.mp3");
    m_server.route("/stream.mp3", HttpAnswer::endless("audio/mpeg", mpegChunk()));
    m_server.route("/stream.bin", HttpAnswer::endless("application/octet-stream", mpegChunk()));
    // Served endlessly under the ASF type that ASX playlists also use. Row "asf stream served as
    // video/x-ms-asf" expects it handed on as a stream, so the resolver has to judge by the body
    // as well as the type.
    m_server.route(
        "/live.asf",
        HttpAnswer::endless(
            "video/x-ms-asf",
            QByteArray("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA", 12).repeated(100)));
    // The mms reference is on port 1 but is never contacted, because mms addresses are passed on
    // without a request.
    m_server.route("/list.asx",
                   HttpAnswer::fixed("video/x-ms-asf", asx({"mms://127.0.0.1:1/live", stream})));
    m_server.route("/play.php",
                   HttpAnswer::fixed("video/x-ms-asf", asx({"mms://127.0.0.1:1/php"})));
    // An ASX body under a text/html type; its row expects the playlist to be read, not refused as
    // a web page.
    m_server.route("/html.asx", HttpAnswer::fixed("text/html", asx({"mms://127.0.0.1:1/html"})));
    {
        // The XML declaration is plain ASCII and the rest is GB18030 bytes. Getting 交通 back whole
        // shows that the resolver decodes by the declared gb2312 encoding.
        QStringEncoder gb("GB18030");
        const QByteArray body =
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n" +
            QByteArray(gb.encode(QStringLiteral(
                "<asx version=\"3.0\"><title>北京电台</title><entry><title>交通广播</title>"
                "<ref href=\"mms://127.0.0.1:1/交通\"/></entry></asx>")));
        m_server.route("/gb.asx", HttpAnswer::fixed("video/x-ms-asf", body));
    }
    // The ampersand is not written as an entity, so this is not well-formed XML; the row expects
    // the address back with its & unchanged.
    m_server.route("/amp.asx",
                   HttpAnswer::fixed("video/x-ms-asf",
                                     "<asx><entry><ref href=\"mms://127.0.0.1:1/a?id=3&type=wma\"/>"
                                     "</entry></asx>"));
    // Ref1 keeps its ?MSWMExt=.asf suffix in the expected candidate, and it is handed out before
    // Ref2.
    m_server.route(
        "/ref.asf",
        HttpAnswer::fixed("video/x-ms-asf", "[Reference]\r\nRef1=" + stream.toUtf8() +
                                                "?MSWMExt=.asf\r\nRef2=mms://127.0.0.1:1/ref\r\n"));
    // What a media server tells a client it does not take for a media player: a
    // [Reference] file pointing back at the same address.
    m_server.route(
        "/wms",
        HttpAnswer::fixed("video/x-ms-asf", "[Reference]\r\nRef1=" + url("/wms").toUtf8() +
                                                "?MSWMExt=.asf\r\nRef2=mms://127.0.0.1:1/wms\r\n"));
    // A PLS file whose two File lines are expected in their numbered order.
    m_server.route("/list.pls",
                   HttpAnswer::fixed("audio/x-scpls",
                                     "[playlist]\nNumberOfEntries=2\nFile1=" + stream.toUtf8() +
                                         "\nFile2=mms://127.0.0.1:1/pls\n"));
    // The bare line "stream.mp3" is relative, so it has to be resolved against the playlist's own
    // address to give {base}/stream.mp3.
    m_server.route("/list.m3u",
                   HttpAnswer::fixed("audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,One\nstream.mp3\n"
                                                        "#EXTINF:-1,Two\nmms://127.0.0.1:1/m3u\n"));
    // The first reference is refused; its row expects it to be dropped and the stream after it to
    // be the only candidate.
    m_server.route("/deadfirst.asx",
                   HttpAnswer::fixed("video/x-ms-asf", asx({m_deadHttp, stream})));
    m_server.route("/mmsfirst.asx",
                   HttpAnswer::fixed("video/x-ms-asf", asx({"mms://127.0.0.1:1/dead", stream})));
    // The relative "list.pls" expands where it stands, so its two entries come before "after".
    m_server.route(
        "/nested.asx",
        HttpAnswer::fixed("video/x-ms-asf",
                          "<asx><entry><ref href=\"list.pls\"/></entry>"
                          "<entry><ref href=\"mms://127.0.0.1:1/after\"/></entry></asx>"));
    // A playlist that refers to itself, and below it two that refer to each other. Both must end
    // in PlaylistLoop and not recurse.
    m_server.route("/self.asx", HttpAnswer::fixed("video/x-ms-asf", asx({url("/self.asx")})));
    m_server.route("/loop-a.asx", HttpAnswer::fixed("video/x-ms-asf", asx({url("/loop-b.asx")})));
    m_server.route("/loop-b.asx", HttpAnswer::fixed("video/x-ms-asf", asx({url("/loop-a.asx")})));
    // This builds the chain deep1 → deep2 → deep3 → deep4 → stream. Starting at deep2 goes through
    // three playlists and resolves; deep1 needs a fourth and fails as PlaylistTooDeep with detail
    // 3.
    for (int level = 1; level <= 4; ++level) {
        const QString next = level < 4 ? url(QStringLiteral("/deep%1.asx").arg(level + 1)) : stream;
        m_server.route(QStringLiteral("/deep%1.asx").arg(level),
                       HttpAnswer::fixed("video/x-ms-asf", asx({next})));
    }
    // This builds the chain hop1 → … → hop6 → stream. From hop2 the stream is five redirects away
    // and is accepted; from hop1 it is six, which fails as TooManyRedirects with detail 5. The
    // candidate is the starting address, not the one it was redirected to.
    for (int hop = 1; hop <= 6; ++hop) {
        const QString next = hop < 6 ? url(QStringLiteral("/hop%1").arg(hop + 1)) : stream;
        m_server.route(QStringLiteral("/hop%1").arg(hop), HttpAnswer::redirect(next));
    }
    m_server.route("/circle", HttpAnswer::redirect(url("/circle")));
    m_server.route("/to-mms", HttpAnswer::redirect("mms://127.0.0.1:1/redirected"));
    // A 301 redirect to list.asx; the row expects the playlist's candidates, as if list.asx had
    // been asked for directly.
    m_server.route("/moved.asx", HttpAnswer::redirect(url("/list.asx"), 301));
    // 10 * 1024 * 1024 = 10485760 bytes. Under a text type this ends as PlaylistTooLarge; the same
    // size under audio/mpeg is handed out as a stream.
    m_server.route("/huge.txt", HttpAnswer::sized("text/plain", 10 * 1024 * 1024));
    m_server.route("/huge.mp3", HttpAnswer::sized("audio/mpeg", 10 * 1024 * 1024));
    m_server.route("/silent", HttpAnswer::silent());
    m_server.route("/icy", HttpAnswer::icy("audio/mpeg", mpegChunk()));
    m_server.route("/icy-untyped", HttpAnswer::icy("", mpegChunk()));
    {
        // noHead is set so that this answer matches row "stream without http head", which still
        // expects the address back as a stream.
        HttpAnswer bare = HttpAnswer::endless("audio/mpeg", mpegChunk());
        bare.noHead = true;
        m_server.route("/headless", bare);
    }
    // Row "server hangs up" expects ConnectionClosed and no candidate.
    m_server.route("/hangup", HttpAnswer::hangup());
    m_server.route(
        "/page.html",
        HttpAnswer::fixed("text/html", "<!DOCTYPE html><html><body>moved</body></html>"));
    m_server.route("/error", HttpAnswer::fixed("text/plain", "gone", 503));
    // Although it starts with #EXTM3U, its row expects the address handed to the engine as it is,
    // not expanded as a playlist.
    m_server.route("/hls.m3u8",
                   HttpAnswer::fixed("application/vnd.apple.mpegurl",
                                     "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.ts\n"));
    {
        // The third entry repeats /one, so only two candidates come out. /one keeps the title of
        // its first entry, and /two, which has no title of its own, takes the playlist's title.
        QStringEncoder big5("Big5");
        const QByteArray body = big5.encode(QStringLiteral(
            "<asx version=\"3.0\"><title>香港電台</title>"
            "<entry><title>陳奕迅 - 十年</title><ref href=\"mms://127.0.0.1:1/one\"/></entry>"
            "<entry><ref href=\"mms://127.0.0.1:1/two\"/></entry>"
            "<entry><title>五月天</title><ref href=\"mms://127.0.0.1:1/one\"/></entry></asx>"));
        m_server.route("/big5.asx", HttpAnswer::fixed("video/x-ms-asf", body));
    }
    // The outer entry's title is passed on to the entries of list.pls, which have no titles.
    m_server.route(
        "/titled-nested.asx",
        HttpAnswer::fixed("video/x-ms-asf", QStringLiteral("<asx><entry><title>外层</title>"
                                                           "<ref href=\"list.pls\"/></entry></asx>")
                                                .toUtf8()));
    m_server.route("/empty.asx",
                   HttpAnswer::fixed("video/x-ms-asf", "<asx version=\"3.0\"></asx>"));
    // A file: reference is not handed out, which leaves the playlist with nothing and ends as
    // EmptyPlaylist.
    m_server.route("/localfile.asx",
                   HttpAnswer::fixed("video/x-ms-asf", asx({"file:///etc/passwd"})));
}

void TestStreamResolver::resolves_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("candidates"); // "{base}" stands for the server's address
    QTest::addColumn<Fault>("failure");          // why, when there is none

    // A default-constructed Fault means that no reason is checked, since resolves() compares the
    // reason only when the fault is set.
    const auto row = [](const char* name, const QString& address, const QStringList& candidates,
                        Fault failure = {}) {
        QTest::newRow(name) << address << candidates << failure;
    };
    row("mms passes straight through", "mms://127.0.0.1:1/x", {"mms://127.0.0.1:1/x"});
    row("rtsp passes straight through", "rtsp://127.0.0.1:1/x", {"rtsp://127.0.0.1:1/x"});
    row("mp3 stream", "{base}/stream.mp3", {"{base}/stream.mp3"});
    row("shoutcast answer", "{base}/icy", {"{base}/icy"});
    row("shoutcast answer without type", "{base}/icy-untyped", {"{base}/icy-untyped"});
    row("stream without http head", "{base}/headless", {"{base}/headless"});
    row("server hangs up", "{base}/hangup", {}, Fault{Failure::ConnectionClosed});
    row("stream with unhelpful type, sniffed", "{base}/stream.bin", {"{base}/stream.bin"});
    row("asf stream served as video/x-ms-asf", "{base}/live.asf", {"{base}/live.asf"});
    row("asx as video/x-ms-asf", "{base}/list.asx",
        {"mms://127.0.0.1:1/live", "{base}/stream.mp3"});
    row("php answering asx", "{base}/play.php?id=7", {"mms://127.0.0.1:1/php"});
    row("asx served as text/html", "{base}/html.asx", {"mms://127.0.0.1:1/html"});
    row("asx in gb2312 with chinese", "{base}/gb.asx", {"mms://127.0.0.1:1/交通"});
    row("asx with unescaped ampersand", "{base}/amp.asx", {"mms://127.0.0.1:1/a?id=3&type=wma"});
    row("reference file", "{base}/ref.asf",
        {"{base}/stream.mp3?MSWMExt=.asf", "mms://127.0.0.1:1/ref"});
    row("reference file pointing back at itself", "{base}/wms",
        {"{base}/wms?MSWMExt=.asf", "mms://127.0.0.1:1/wms"});
    row("pls", "{base}/list.pls", {"{base}/stream.mp3", "mms://127.0.0.1:1/pls"});
    row("m3u with relative line", "{base}/list.m3u",
        {"{base}/stream.mp3", "mms://127.0.0.1:1/m3u"});
    row("dead http reference skipped, second follows", "{base}/deadfirst.asx",
        {"{base}/stream.mp3"});
    row("mms reference first keeps its place", "{base}/mmsfirst.asx",
        {"mms://127.0.0.1:1/dead", "{base}/stream.mp3"});
    row("nested playlist expands in place", "{base}/nested.asx",
        {"{base}/stream.mp3", "mms://127.0.0.1:1/pls", "mms://127.0.0.1:1/after"});
    row("three levels of playlists", "{base}/deep2.asx", {"{base}/stream.mp3"});
    // One level past the three that are allowed; the detail carries that limit, 3.
    row("four levels of playlists", "{base}/deep1.asx", {}, Fault{Failure::PlaylistTooDeep, 3});
    row("self reference", "{base}/self.asx", {}, Fault{Failure::PlaylistLoop});
    row("two playlists referring to each other", "{base}/loop-a.asx", {},
        Fault{Failure::PlaylistLoop});
    row("five redirects", "{base}/hop2", {"{base}/hop2"});
    // The detail 5 is the number of redirects allowed, since six are needed here.
    row("six redirects", "{base}/hop1", {}, Fault{Failure::TooManyRedirects, 5});
    row("redirect to itself", "{base}/circle", {}, Fault{Failure::RedirectLoop});
    row("redirect to mms", "{base}/to-mms", {"mms://127.0.0.1:1/redirected"});
    row("moved playlist", "{base}/moved.asx", {"mms://127.0.0.1:1/live", "{base}/stream.mp3"});
    row("huge mp3 is a stream", "{base}/huge.mp3", {"{base}/huge.mp3"});
    row("web page", "{base}/page.html", {}, Fault{Failure::WebPage});
    row("http error", "{base}/error", {}, Fault{Failure::HttpStatus, 503});
    row("not found", "{base}/nothing-here", {}, Fault{Failure::HttpStatus, 404});
    // Nobody listens on the refused port, so the connection fails at once.
    row("nobody listening", "{dead}", {}, Fault{Failure::ConnectionRefused});
    row("hls goes to the engine", "{base}/hls.m3u8", {"{base}/hls.m3u8"});
    row("playlist without entries", "{base}/empty.asx", {}, Fault{Failure::EmptyPlaylist});
    row("local file reference refused", "{base}/localfile.asx", {}, Fault{Failure::EmptyPlaylist});
}

void TestStreamResolver::resolves()
{
    QFETCH(QString, address);
    QFETCH(QStringList, candidates);
    QFETCH(Fault, failure);

    // No parent is given; the resolver lives on this stack frame and is destroyed with it.
    StreamResolver resolver(nullptr, testLimits());
    const Resolution got = resolveAll(resolver, expand(address));
    QVERIFY(got.finished);

    QStringList expected;
    for (const QString& candidate : candidates)
        expected.append(expand(candidate));
    QCOMPARE(got.candidates, expected);
    if (failure)
        QCOMPARE(got.reason, failure);
    // Once exhausted has been sent the resolver must be idle, so a new start is not blocked.
    QVERIFY(!resolver.isBusy());
}

void TestStreamResolver::candidatesCarryTheirTitles_data()
{
    // Each candidate as "address = title": its entry's title, else its playlist's, else
    // the title of the entry that led to a nested playlist.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("candidates");
    QTest::newRow("big5 asx: entry title, playlist title, first entry of a repeat")
        << "{base}/big5.asx"
        << QStringList{"mms://127.0.0.1:1/one = 陳奕迅 - 十年", "mms://127.0.0.1:1/two = 香港電台"};
    QTest::newRow("gb2312 asx") << "{base}/gb.asx"
                                << QStringList{"mms://127.0.0.1:1/交通 = 交通广播"};
    QTest::newRow("m3u") << "{base}/list.m3u"
                         << QStringList{"{base}/stream.mp3 = One", "mms://127.0.0.1:1/m3u = Two"};
    QTest::newRow("nested playlist without titles")
        << "{base}/titled-nested.asx"
        << QStringList{"{base}/stream.mp3 = 外层", "mms://127.0.0.1:1/pls = 外层"};
    QTest::newRow("asx without titles")
        << "{base}/list.asx" << QStringList{"mms://127.0.0.1:1/live = ", "{base}/stream.mp3 = "};
    QTest::newRow("no playlist") << "{base}/stream.mp3" << QStringList{"{base}/stream.mp3 = "};
}

void TestStreamResolver::candidatesCarryTheirTitles()
{
    QFETCH(QString, address);
    QFETCH(QStringList, candidates);

    StreamResolver resolver(nullptr, testLimits());
    QStringList got;
    bool finished = false;
    connect(&resolver, &StreamResolver::candidateReady, this, [&](const QString& candidate) {
        // The title is read inside the slot, before next() moves the resolver on to another
        // candidate.
        got.append(candidate + u" = " + resolver.candidateTitle());
        resolver.next();
    });
    connect(&resolver, &StreamResolver::exhausted, this, [&] { finished = true; });
    resolver.start(expand(address));
    QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
    QStringList expected;
    for (const QString& candidate : candidates)
        expected.append(expand(candidate));
    QCOMPARE(got, expected);
}

void TestStreamResolver::directStreamCostsOneRequest()
{
    // The streams of the cases before are hung up on the network thread when their resolver
    // goes; the count below is this case's only once the server has seen those go.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 10000);
    StreamResolver resolver(nullptr, testLimits());
    QSignalSpy ready(&resolver, &StreamResolver::candidateReady);
    // Only requests after this index belong to this case, since the server's log holds every
    // earlier case too.
    const qsizetype before = m_server.requests().size();
    resolver.start(url("/stream.mp3"));
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready[0][0].toString(), url("/stream.mp3"));
    // Exactly one request: the resolver decides from the same GET that the player will then read,
    // with no earlier probe.
    QCOMPARE(m_server.requests().mid(before), QStringList{"/stream.mp3"});
    // The connection stays open for the player, and only for the address handed out.
    QCOMPARE(m_server.openConnections(), 1);
    // An opened stream is given only for the exact address handed out; any other address gets
    // null.
    QVERIFY(!resolver.takeOpenedStream(url("/other.mp3")));
    std::shared_ptr<OpenedStream> opened = resolver.takeOpenedStream(url("/stream.mp3"));
    QVERIFY(opened);
    QVERIFY(!resolver.takeOpenedStream(url("/stream.mp3"))); // handed out once
    QCOMPARE(opened->url, QUrl(url("/stream.mp3")));
    // received holds the raw bytes read so far, starting with the server's HTTP/1.0 status line
    // and including the end of the headers.
    QVERIFY2(opened->received.startsWith("HTTP/1.0 200 OK\r\n"), opened->received.left(40));
    QVERIFY(opened->received.contains("\r\n\r\n"));
    QVERIFY(opened->socket);
    // The socket lives on the reader's network thread, which is why hanging up happens there and
    // the server sees it later.
    QCOMPARE(opened->socket->thread(), HttpStreamReader::networkThread());
    // Dropped untaken, it hangs up; so does a resolver started over or cancelled.
    opened.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 10000);
    // In the first pass a new start() must drop the held connection, and in the second cancel()
    // must; in both the server's count has to fall back to 0.
    for (const bool cancel : {false, true}) {
        resolver.start(url("/stream.mp3"));
        QVERIFY(ready.wait(10000));
        QCOMPARE(m_server.openConnections(), 1);
        if (cancel)
            resolver.cancel();
        else
            resolver.start(url("/none"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 10000);
        // Stops the /none resolution so that the next pass, and the next case, start from an idle
        // resolver.
        resolver.cancel();
    }
}

void TestStreamResolver::firstCandidateDoesNotWaitForLaterOnes()
{
    // The second reference is a server that never answers; the first must come out at
    // once, and the silent one is only asked once the first has failed.
    m_server.route("/lazy.asx",
                   HttpAnswer::fixed("video/x-ms-asf", asx({url("/stream.mp3"), url("/silent")})));
    StreamResolver resolver(nullptr, testLimits());
    QSignalSpy ready(&resolver, &StreamResolver::candidateReady);
    QSignalSpy exhausted(&resolver, &StreamResolver::exhausted);
    const qsizetype before = m_server.requests().size();
    QElapsedTimer clock;
    clock.start();
    resolver.start(url("/lazy.asx"));
    QVERIFY(ready.wait(10000));
    // Under 1500 ms, the read timeout, shows that the first candidate came out without waiting on
    // /silent.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(ready[0][0].toString(), url("/stream.mp3"));
    QVERIFY(!m_server.requests().mid(before).contains("/silent"));

    // Only now is /silent asked for; that it was absent from the log before shows that references
    // are fetched one at a time.
    resolver.next(); // the first failed in the engine
    QVERIFY(exhausted.wait(15000));
    QVERIFY(m_server.requests().mid(before).contains("/silent"));
    QCOMPARE(ready.size(), 1);
    // A server that accepts the connection but never answers is reported as ConnectTimeout.
    QCOMPARE(exhausted[0][0].value<Fault>(), Fault{Failure::ConnectTimeout});
}

void TestStreamResolver::hugeAnswerIsBounded()
{
    // Ten megabytes of text: read up to the limit, then given up without keeping the rest.
    StreamResolver resolver(nullptr, testLimits());
    // Counted from here, so that only this case's bytes are measured.
    const qint64 streamedBefore = m_server.bytesStreamed();
    const Resolution got = resolveAll(resolver, url("/huge.txt"));
    QVERIFY(got.finished);
    QVERIFY(got.candidates.isEmpty());
    QCOMPARE(got.reason.kind, Failure::PlaylistTooLarge);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 10000);
    const qint64 sent = m_server.bytesStreamed() - streamedBefore;
    qInfo("server wrote %lld bytes of the 10 MiB before the resolver hung up", sent);
    // The server gave up before writing the whole body, so the resolver closed the connection
    // instead of reading to the end.
    QVERIFY(sent < 10 * 1024 * 1024);
}

void TestStreamResolver::silentServerTimesOut()
{
    StreamResolver resolver(nullptr, testLimits());
    QSignalSpy exhausted(&resolver, &StreamResolver::exhausted);
    QElapsedTimer clock;
    clock.start();
    resolver.start(url("/silent"));
    QVERIFY(exhausted.wait(15000));
    const qint64 elapsed = clock.elapsed();
    qInfo("silent server given up after %lld ms (read timeout 1500 ms)", elapsed);
    // A 100 ms margin under the 1500 ms read timeout allows for timer coarseness.
    QVERIFY(elapsed >= 1400);
    QCOMPARE(exhausted[0][0].value<Fault>(), Fault{Failure::ConnectTimeout});
}

void TestStreamResolver::cancelStopsEverything()
{
    StreamResolver resolver(nullptr, testLimits());
    QSignalSpy ready(&resolver, &StreamResolver::candidateReady);
    QSignalSpy exhausted(&resolver, &StreamResolver::exhausted);
    // The connection counted below is this case's: the server has seen the earlier ones go.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 10000);
    resolver.start(url("/silent"));
    // The cancel must come once the connection is open, so that it tears down a live request and
    // not one that is still pending.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.openConnections() > 0, 10000);
    resolver.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 10000);
    // Any timer the cancel left running would fire in this time and show up as an exhausted
    // signal.
    QTest::qWait(2000); // longer than the read timeout
    QCOMPARE(ready.size(), 0);
    QCOMPARE(exhausted.size(), 0);
    QVERIFY(!resolver.isBusy());
}

void TestStreamResolver::mmsIsAskedOverHttpFirst_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("candidates");
    QTest::newRow("station address")
        << "mms://127.0.0.1:1/x" << QStringList{"mmsh://127.0.0.1:1/x", "mmst://127.0.0.1:1/x"};
    QTest::newRow("upper case, chinese path")
        << "MMS://127.0.0.1/交通" << QStringList{"mmsh://127.0.0.1/交通", "mmst://127.0.0.1/交通"};
    QTest::newRow("explicit mmst stays")
        << "mmst://127.0.0.1/x" << QStringList{"mmst://127.0.0.1/x"};
    // Inside a playlist the mms entry is split in place, so both of its forms come before the http
    // entry that follows it.
    QTest::newRow("inside a playlist")
        << "{base}/list.asx"
        << QStringList{"mmsh://127.0.0.1:1/live", "mmst://127.0.0.1:1/live", "{base}/stream.mp3"};
}

void TestStreamResolver::mmsIsAskedOverHttpFirst()
{
    QFETCH(QString, address);
    QFETCH(QStringList, candidates);
    ResolverLimits limits = testLimits();
    limits.mmshFirst = true;
    StreamResolver resolver(nullptr, limits);
    const Resolution got = resolveAll(resolver, expand(address));
    QVERIFY(got.finished);
    QStringList expected;
    for (const QString& candidate : candidates)
        expected.append(expand(candidate));
    QCOMPARE(got.candidates, expected);
}

QTEST_GUILESS_MAIN(TestStreamResolver)
#include "tst_streamresolver.moc"
