#include "stream/icyreader.h"

#include <algorithm>

namespace tavirel {

namespace {

bool isSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpaceOrTab(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && (isSpaceOrTab(text.back()) || text.back() == '\r'))
        text.chop(1);
    return text;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the bytes so far can still be the start of a status line we read. Checked from
// the first byte on, so that a server answering with anything else (a page, raw audio)
// fails at once rather than after the head size limit.
bool couldStartStatusLine(QByteArrayView head)
{
    for (const QByteArrayView prefix :
         {QByteArrayView("ICY "), QByteArrayView("HTTP/1.0 "), QByteArrayView("HTTP/1.1 ")}) {
        const qsizetype n = qMin(head.size(), prefix.size());
        if (head.first(n) == prefix.first(n))
            return true;
    }
    return false;
}

// The end of the head (just past its blank line) in head, searching from `from`, or -1.
// Lines end in CRLF or, from some servers, in a bare LF.
qsizetype findHeadEnd(QByteArrayView head, qsizetype from)
{
    for (qsizetype i = head.indexOf('\n', from); i >= 0; i = head.indexOf('\n', i + 1)) {
        if (i + 1 < head.size() && head[i + 1] == '\n')
            return i + 2;
        if (i + 2 < head.size() && head[i + 1] == '\r' && head[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

} // namespace

IcyReader::IcyReader(qsizetype maxHeadSize) : m_maxHeadSize(maxHeadSize)
{
}

QByteArray IcyReader::header(QByteArrayView name) const
{
    for (const auto& [key, value] : m_headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool IcyReader::hasHeader(QByteArrayView name) const
{
    for (const auto& header : m_headers) {
        if (QByteArrayView(header.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void IcyReader::feed(QByteArrayView bytes)
{
    switch (m_state) {
    case State::ReadingHead:
        feedHead(bytes);
        break;
    case State::Body:
        feedBody(bytes);
        break;
    case State::Failed:
        break;
    }
}

void IcyReader::fail(Failure failure)
{
    m_state = State::Failed;
    m_failure = failure;
    m_head.clear();
    m_metadata.clear();
}

void IcyReader::feedHead(QByteArrayView bytes)
{
    // Only what can still belong to a head within the limit is kept; a chunk that carries
    // the end of the head carries the start of the body after it.
    const qsizetype take = qMin(bytes.size(), m_maxHeadSize - m_head.size());
    m_head.append(bytes.first(take));
    if (!couldStartStatusLine(m_head)) {
        fail(Failure::BadStatusLine);
        return;
    }
    const qsizetype end = findHeadEnd(m_head, m_headScanned);
    if (end < 0) {
        if (m_head.size() >= m_maxHeadSize) {
            fail(Failure::HeadTooLong);
            return;
        }
        // The blank line may be cut anywhere: look at the last two bytes again next time.
        m_headScanned = qMax<qsizetype>(0, m_head.size() - 2);
        return;
    }

    const QByteArray bodyStart = m_head.sliced(end);
    m_head.truncate(end);
    if (!parseHead(m_head))
        return;
    m_head.clear();
    m_state = State::Body;
    feedBody(bodyStart);
    feedBody(bytes.sliced(take));
}

bool IcyReader::parseStatusLine(QByteArrayView line)
{
    struct Known
    {
        QByteArrayView prefix;
        Protocol protocol;
    };
    static constexpr Known kKnown[] = {
        {"ICY ", Protocol::Icy},
        {"HTTP/1.0 ", Protocol::Http10},
        {"HTTP/1.1 ", Protocol::Http11},
    };
    Protocol protocol = Protocol::Unknown;
    for (const Known& known : kKnown) {
        if (line.startsWith(known.prefix)) {
            protocol = known.protocol;
            line = line.sliced(known.prefix.size());
            break;
        }
    }
    line = trimmed(line);
    if (protocol == Protocol::Unknown || line.size() < 3 || !isDigit(line[0]) ||
        !isDigit(line[1]) || !isDigit(line[2]) || (line.size() > 3 && !isSpaceOrTab(line[3])))
        return false;
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (code < 100 || code > 599)
        return false;
    m_protocol = protocol;
    m_statusCode = code;
    m_reasonPhrase = trimmed(line.sliced(3)).toByteArray();
    return true;
}

bool IcyReader::parseHead(QByteArrayView head)
{
    qsizetype lineEnd = head.indexOf('\n');
    if (!parseStatusLine(head.first(lineEnd))) {
        fail(Failure::BadStatusLine);
        return false;
    }
    for (qsizetype start = lineEnd + 1; start < head.size(); start = lineEnd + 1) {
        lineEnd = head.indexOf('\n', start);
        QByteArrayView line = head.sliced(start, lineEnd - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // the blank line that ends the head
        if (isSpaceOrTab(line.front())) {
            // An obsolete continuation of the previous header's value.
            if (!m_headers.isEmpty()) {
                QByteArray& value = m_headers.last().second;
                value += ' ';
                value += trimmed(line);
            }
            continue;
        }
        // Lines that are not "Name: value" (some servers send HTML fragments in the head)
        // carry nothing we use.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = trimmed(line.first(colon));
        if (name.isEmpty() || name.contains(' '))
            continue;
        m_headers.append({name.toByteArray(), trimmed(line.sliced(colon + 1)).toByteArray()});
    }

    const QByteArray transferEncoding = header("Transfer-Encoding");
    if (!transferEncoding.isEmpty() &&
        QByteArrayView(transferEncoding).compare("identity", Qt::CaseInsensitive) != 0) {
        fail(Failure::TransferEncoding);
        return false;
    }
    if (hasHeader("icy-metaint")) {
        // A wrong interval would mix metadata into the audio, so anything but a plain
        // number in range fails the response rather than being taken as "no metadata".
        const QByteArray text = header("icy-metaint");
        const bool digits =
            !text.isEmpty() && text.size() <= 10 && std::all_of(text.begin(), text.end(), isDigit);
        const qint64 interval = digits ? text.toLongLong() : -1;
        if (interval < 0 || interval > kMaxMetaInterval) {
            fail(Failure::BadMetaInterval);
            return false;
        }
        m_metaInterval = interval;
    }
    m_deliverBody = m_statusCode >= 200 && m_statusCode < 300;
    m_part = BodyPart::Audio;
    m_audioLeft = m_metaInterval;
    return true;
}

void IcyReader::feedBody(QByteArrayView bytes)
{
    if (!m_deliverBody)
        return;
    if (m_metaInterval == 0) {
        if (!bytes.isEmpty() && m_audioSink)
            m_audioSink(bytes);
        return;
    }
    while (!bytes.isEmpty()) {
        switch (m_part) {
        case BodyPart::Audio: {
            const qsizetype n = qsizetype(qMin<qint64>(m_audioLeft, bytes.size()));
            if (m_audioSink)
                m_audioSink(bytes.first(n));
            bytes = bytes.sliced(n);
            m_audioLeft -= n;
            if (m_audioLeft == 0)
                m_part = BodyPart::LengthByte;
            break;
        }
        case BodyPart::LengthByte: {
            const qsizetype length = qsizetype(static_cast<unsigned char>(bytes.front())) * 16;
            bytes = bytes.sliced(1);
            if (length == 0) {
                m_part = BodyPart::Audio;
                m_audioLeft = m_metaInterval;
            } else {
                m_part = BodyPart::Metadata;
                m_metadataLeft = length;
                m_metadata.clear();
                m_metadata.reserve(length);
            }
            break;
        }
        case BodyPart::Metadata: {
            const qsizetype n = qMin(m_metadataLeft, bytes.size());
            m_metadata.append(bytes.first(n));
            bytes = bytes.sliced(n);
            m_metadataLeft -= n;
            if (m_metadataLeft == 0) {
                if (m_metadataSink)
                    m_metadataSink(m_metadata);
                m_part = BodyPart::Audio;
                m_audioLeft = m_metaInterval;
            }
            break;
        }
        }
    }
}

} // namespace tavirel
