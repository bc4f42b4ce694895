/*
 * Turns the bytes of a station's playlist answer into an ordered list of playable stream
 * addresses. parsePlaylist first rejects binary starts with looksLikeText, then decodePlaylistText
 * picks a text encoding, and then the content chooses the reader: AsxReader for an <asx> root,
 * otherwise the first non-blank line selects the [Reference], PLS or M3U reader. Every reader
 * sends references through EntryCollector, which resolves each one, counts the unusable ones and
 * keeps only entries that end up with a reference. Calls share no state beyond function-local
 * static tables and regular expressions; all results go into the PlaylistParse being filled.
 */
#include "stream/playlist.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <optional>
#include <utility>

namespace tavirel {

namespace {

// --- text -----------------------------------------------------------------------------

QString canonicalEncoding(QByteArray name)
{
    // Names are compared lowercased and trimmed, so " GBK " and "Gb2312" both come out as
    // "GB18030"; "utf8" becomes "UTF-8"; any other name is returned lowercased, which is the form
    // legacyFamily() and isWesternDefault() expect.
    name = name.trimmed().toLower();
    // GB2312 files in the wild use GBK characters; GB18030 is the superset of both.
    if (name == "gb2312" || name == "gbk" || name == "cp936" || name == "windows-936" ||
        name == "x-gbk" || name == "euc-cn" || name == "gb_2312-80" || name == "csgb2312" ||
        name == "gb18030")
        return QStringLiteral("GB18030");
    if (name == "utf8" || name == "utf-8")
        return QStringLiteral("UTF-8");
    return QString::fromLatin1(name);
}

// Expects a name already passed through canonicalEncoding(), so "ISO-8859-1" from a header arrives
// as "iso-8859-1" and matches; an empty name is not a default.
bool isWesternDefault(const QString& name)
{
    static const QSet<QString> defaults{
        QStringLiteral("iso-8859-1"), QStringLiteral("latin1"),     QStringLiteral("latin-1"),
        QStringLiteral("us-ascii"),   QStringLiteral("ascii"),      QStringLiteral("windows-1252"),
        QStringLiteral("cp1252"),     QStringLiteral("iso_8859-1"), QStringLiteral("iso8859-1")};
    return defaults.contains(name);
}

QByteArray xmlDeclaredEncoding(QByteArrayView data)
{
    // Only ASCII-compatible bytes get here (UTF-16 was caught by its byte order mark or
    // its zero bytes), so the declaration can be read as bytes.
    const QByteArrayView head = data.first(std::min<qsizetype>(data.size(), 512));
    // The search is limited to the first 512 bytes, and the declaration must close with "?>"
    // inside them, or nothing is returned.
    const qsizetype start = head.toByteArray().indexOf("<?xml");
    if (start < 0)
        return {};
    const qsizetype end = head.toByteArray().indexOf("?>", start);
    if (end < 0)
        return {};
    // The value may be quoted with either quote or not at all; the capture stops at the first
    // character outside letters, digits and "._:-", so a closing quote or "?>" is never part of
    // it.
    static const QRegularExpression re(QStringLiteral(R"(encoding\s*=\s*["']?([A-Za-z0-9._:-]+))"),
                                       QRegularExpression::CaseInsensitiveOption);
    // Only the text from "<?xml" up to "?>" is matched, so an "encoding=" attribute later in the
    // document is never taken for the declaration.
    const QString decl = QString::fromLatin1(head.sliced(start, end - start));
    const QRegularExpressionMatch m = re.match(decl);
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

QByteArray contentTypeCharset(QStringView contentType)
{
    // For "audio/x-mpegurl; charset=\"GBK\"" the capture is "GBK"; a type without a charset gives
    // an empty array, which canonicalEncoding() turns into an empty name that the candidate list
    // ignores.
    static const QRegularExpression re(QStringLiteral(R"(charset\s*=\s*["']?([A-Za-z0-9._:-]+))"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(contentType);
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

// The legacy CJK family an encoding name belongs to (as canonicalEncoding() gives it);
// Unknown for any other name.
TitleRegion legacyFamily(const QString& name)
{
    static const QSet<QString> big5{QStringLiteral("big5"),        QStringLiteral("big5-hkscs"),
                                    QStringLiteral("x-big5"),      QStringLiteral("cp950"),
                                    QStringLiteral("windows-950"), QStringLiteral("csbig5")};
    static const QSet<QString> korean{
        QStringLiteral("euc-kr"), QStringLiteral("cp949"),          QStringLiteral("windows-949"),
        QStringLiteral("uhc"),    QStringLiteral("ks_c_5601-1987"), QStringLiteral("x-windows-949"),
        QStringLiteral("korean"), QStringLiteral("cseuckr")};
    // "GB18030" is the only uppercase name tested here because canonicalEncoding() folds the whole
    // GB family into it; Big5 and Korean names arrive lowercased.
    if (name == u"GB18030")
        return TitleRegion::Mainland;
    if (big5.contains(name))
        return TitleRegion::HongKongTaiwan;
    if (korean.contains(name))
        return TitleRegion::Abroad;
    return TitleRegion::Unknown;
}

std::optional<QString> decodeStrict(QByteArrayView data, const QString& encoding)
{
    // A name Qt does not know gives an invalid decoder, and the candidate is skipped exactly as if
    // its bytes had failed to decode.
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(data);
    // Any malformed sequence rejects the whole reading, so a file declared UTF-8 but saved in a
    // legacy encoding falls through to the next candidate instead of showing replacement
    // characters.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// --- references -----------------------------------------------------------------------

QString decodeEntities(QStringView in)
{
    // Known entities and character references are replaced; a bare "&" (common in ASX
    // files written by hand: "?id=1&type=wma") stays as it is.
    if (!in.contains(u'&'))
        return in.toString();
    QString out;
    out.reserve(in.size());
    qsizetype i = 0;
    while (i < in.size()) {
        const QChar c = in[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        // A reference is at most nine characters between "&" and ";"; "&type=wma" with no ";" or a
        // ";" far away leaves the "&" as text.
        const qsizetype semi = in.indexOf(u';', i + 1);
        if (semi < 0 || semi - i > 10) {
            out += c;
            ++i;
            continue;
        }
        // Only the five XML entities and numeric references are known; "&nbsp;" and other unknown
        // names keep their "&" and are copied through unchanged one character at a time.
        const QStringView name = in.sliced(i + 1, semi - i - 1);
        std::optional<char32_t> value;
        if (name.compare(u"amp", Qt::CaseInsensitive) == 0)
            value = U'&';
        else if (name.compare(u"lt", Qt::CaseInsensitive) == 0)
            value = U'<';
        else if (name.compare(u"gt", Qt::CaseInsensitive) == 0)
            value = U'>';
        else if (name.compare(u"quot", Qt::CaseInsensitive) == 0)
            value = U'"';
        else if (name.compare(u"apos", Qt::CaseInsensitive) == 0)
            value = U'\'';
        else if (name.size() > 1 && name[0] == u'#') {
            bool ok = false;
            // "&#65;" and "&#x41;" both give "A"; a name that is only "#", or only "#x", fails to
            // parse and stays as written.
            const uint code = (name[1] == u'x' || name[1] == u'X') ? name.sliced(2).toUInt(&ok, 16)
                                                                   : name.sliced(1).toUInt(&ok, 10);
            // Zero, values above 0x10FFFF and surrogate halves are refused, so fromUcs4 below is
            // only ever handed a valid code point.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                value = char32_t(code);
        }
        if (!value) {
            out += c;
            ++i;
            continue;
        }
        const char32_t v = *value;
        out += QString::fromUcs4(&v, 1);
        // Resumes just past the ";" so the decoded character is never read again; "&amp;lt;"
        // therefore gives "&lt;", not "<".
        i = semi + 1;
    }
    return out;
}

QString schemeOf(QStringView reference)
{
    static const QRegularExpression re(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch m = re.match(reference);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// Collects entries in order, keeping count of the references that were left out.
class EntryCollector
{
public:
    explicit EntryCollector(PlaylistParse& result) : m_result(result) {}

    // References arrive raw from the file; resolving here gives every format the same scheme and
    // base rules.
    void add(PlaylistEntry& entry, QStringView reference, const QUrl& base)
    {
        const QString resolved = resolvePlaylistReference(reference, base);
        // An unusable reference is counted in skippedReferences; a duplicate within the same entry
        // is dropped without being counted.
        if (resolved.isEmpty())
            ++m_result.skippedReferences;
        else if (!entry.references.contains(resolved))
            entry.references.append(resolved);
    }

    void finish(PlaylistEntry&& entry)
    {
        // An entry whose references were all skipped disappears with its title, so every kept
        // entry has at least one address.
        if (!entry.references.isEmpty())
            m_result.entries.append(std::move(entry));
    }

private:
    PlaylistParse& m_result;
};

// --- ASX ------------------------------------------------------------------------------

// A tolerant reader for ASX: tag and attribute names in any case, attribute values
// quoted or not, bare "&" in values, unclosed elements at the end of the file. It reads
// only what locates streams (ENTRY, REF, ENTRYREF, BASE, TITLE) and skips the rest.
class AsxReader
{
public:
    // `text` is only viewed, not copied: the decoded string must outlive the reader.
    AsxReader(QStringView text, const QUrl& base, PlaylistParse& result)
        : m_text(text), m_base(base), m_result(result), m_collector(result)
    {
    }

    void read()
    {
        // Each pass jumps to the next '<'; text between tags is never looked at here, only by
        // openElement() for TITLE.
        qsizetype i = 0;
        const qsizetype n = m_text.size();
        while (i < n) {
            const qsizetype lt = m_text.indexOf(u'<', i);
            if (lt < 0)
                break;
            i = lt;
            if (m_text.sliced(i).startsWith(u"<!--")) {
                // Comments, CDATA, processing instructions and declarations are skipped whole, so
                // a REF inside a comment is never read; one left unterminated swallows the rest of
                // the file.
                i = skipPast(i + 4, u"-->");
                continue;
            }
            if (m_text.sliced(i).startsWith(u"<![CDATA[")) {
                i = skipPast(i + 9, u"]]>");
                continue;
            }
            if (m_text.sliced(i).startsWith(u"<?")) {
                i = skipPast(i + 2, u"?>");
                continue;
            }
            if (m_text.sliced(i).startsWith(u"<!")) {
                i = skipPast(i + 2, u">");
                continue;
            }
            i = readTag(i);
        }
        // An ENTRY still open at the end of the text counts as closed, keeping files that stop
        // without "</entry>".
        if (m_inEntry)
            m_collector.finish(std::move(m_entry));
    }

private:
    qsizetype skipPast(qsizetype from, QStringView terminator) const
    {
        const qsizetype at = m_text.indexOf(terminator, from);
        // Returning the text size ends the read loop in read().
        return at < 0 ? m_text.size() : at + terminator.size();
    }

    static bool isNameChar(QChar c)
    {
        // Characters that can appear in a tag or attribute name; any other character between
        // attributes is passed over one by one.
        return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u':' || c == u'.';
    }

    // Reads the tag starting at `lt` ('<'); returns the index just past it.
    qsizetype readTag(qsizetype lt)
    {
        const qsizetype n = m_text.size();
        qsizetype i = lt + 1;
        const bool closing = i < n && m_text[i] == u'/';
        if (closing)
            ++i;
        const qsizetype nameStart = i;
        while (i < n && isNameChar(m_text[i]))
            ++i;
        // "<" followed by a space, digit-free punctuation or the end of text is taken as text and
        // scanning resumes at the next character.
        if (i == nameStart)
            return lt + 1; // a stray '<'
        const QString name = m_text.sliced(nameStart, i - nameStart).toString().toLower();

        QList<std::pair<QString, QString>> attributes;
        bool selfClosing = false;
        while (i < n) {
            const QChar c = m_text[i];
            if (c == u'>') {
                ++i;
                break;
            }
            if (c == u'/' && i + 1 < n && m_text[i + 1] == u'>') {
                selfClosing = true;
                i += 2;
                break;
            }
            // Quotes, stray punctuation and whitespace between attributes are skipped one
            // character at a time rather than ending the tag.
            if (!isNameChar(c)) {
                ++i;
                continue;
            }
            const qsizetype attrStart = i;
            while (i < n && isNameChar(m_text[i]))
                ++i;
            const QString attrName = m_text.sliced(attrStart, i - attrStart).toString().toLower();
            while (i < n && m_text[i].isSpace())
                ++i;
            QString value;
            // An attribute with no "=" is kept with an empty value.
            if (i < n && m_text[i] == u'=') {
                ++i;
                while (i < n && m_text[i].isSpace())
                    ++i;
                if (i < n && (m_text[i] == u'"' || m_text[i] == u'\'')) {
                    const QChar quote = m_text[i];
                    // A quote that is never closed takes everything to the end of the text as the
                    // value, and the tag ends there.
                    const qsizetype close = m_text.indexOf(quote, i + 1);
                    const qsizetype end = close < 0 ? n : close;
                    value = m_text.sliced(i + 1, end - i - 1).toString();
                    i = close < 0 ? n : close + 1;
                } else {
                    const qsizetype valueStart = i;
                    // An unquoted value runs to the next whitespace or '>', which lets bare "&"
                    // and "?" in addresses through.
                    while (i < n && !m_text[i].isSpace() && m_text[i] != u'>')
                        ++i;
                    value = m_text.sliced(valueStart, i - valueStart).toString();
                }
            }
            // Entities in attribute values are decoded after the value is cut out, so "&amp;" in
            // an HREF becomes "&" before resolving.
            attributes.append({attrName, decodeEntities(value)});
        }

        // Attributes of a closing tag are parsed only to find its end and are then discarded.
        if (closing)
            closeElement(name);
        else
            openElement(name, attributes, selfClosing, i);
        // For an opening tag this is also where its content starts, which TITLE uses.
        return i;
    }

    static QString attribute(const QList<std::pair<QString, QString>>& attributes, QStringView name)
    {
        // The first attribute of that name wins when a tag repeats one.
        for (const auto& [key, value] : attributes)
            if (key == name)
                return value;
        return {};
    }

    QUrl currentBase() const
    {
        // A BASE inside the current ENTRY overrides one at document level, which overrides the
        // address the file came from; because BASE is applied when met, it only affects references
        // that follow it.
        if (m_inEntry && m_entryBase.isValid())
            return m_entryBase;
        if (m_asxBase.isValid())
            return m_asxBase;
        return m_base;
    }

    void openElement(const QString& name, const QList<std::pair<QString, QString>>& attributes,
                     bool selfClosing, qsizetype contentStart)
    {
        if (name == u"entry") {
            // A new ENTRY while one is open finishes the open one first, since ENTRY cannot nest.
            if (m_inEntry)
                m_collector.finish(std::move(m_entry)); // an ENTRY left open
            m_entry = {};
            m_entryBase = QUrl();
            // A self-closing ENTRY has no content, so nothing is collected for it.
            m_inEntry = !selfClosing;
        } else if (name == u"ref") {
            const QString href = attribute(attributes, u"href");
            if (m_inEntry) {
                m_collector.add(m_entry, href, currentBase());
            } else {
                // A REF outside any ENTRY is not valid ASX; honour it as an entry of its own.
                PlaylistEntry loose;
                m_collector.add(loose, href, currentBase());
                m_collector.finish(std::move(loose));
            }
        } else if (name == u"entryref") {
            // Points at another ASX file whose entries take this place; the resolver
            // fetches it like any nested playlist.
            PlaylistEntry nested;
            // An ENTRYREF always becomes an entry of its own, even inside an ENTRY, rather than an
            // alternative of that ENTRY's references.
            m_collector.add(nested, attribute(attributes, u"href"), currentBase());
            m_collector.finish(std::move(nested));
        } else if (name == u"base") {
            const QUrl base(attribute(attributes, u"href").trimmed(), QUrl::TolerantMode);
            // Only an absolute BASE of a stream scheme is taken; a relative or file: BASE is
            // ignored and the earlier base stays in force.
            if (base.isValid() && !base.isRelative() && isStreamScheme(base.scheme()))
                (m_inEntry ? m_entryBase : m_asxBase) = base;
        } else if (name == u"title" && !selfClosing) {
            // The title runs from the end of the opening tag to the next "</title",
            // case-insensitively, or to the end of the text; read() still scans that content for
            // tags afterwards.
            const qsizetype close = findClose(contentStart, u"title");
            const qsizetype end = close < 0 ? m_text.size() : close;
            const QString title =
                decodeEntities(m_text.sliced(contentStart, end - contentStart)).simplified();
            if (m_inEntry) {
                // Only the first TITLE counts, per entry and for the whole file.
                if (m_entry.title.isEmpty())
                    m_entry.title = title;
            } else if (m_result.title.isEmpty()) {
                m_result.title = title;
            }
        }
    }

    void closeElement(const QString& name)
    {
        // Only "</entry>" matters; a closing tag for an ENTRY that is not open is ignored, as are
        // "</asx>" and every other element.
        if (name == u"entry" && m_inEntry) {
            m_collector.finish(std::move(m_entry));
            m_entry = {};
            m_inEntry = false;
        }
    }

    qsizetype findClose(qsizetype from, QStringView name) const
    {
        qsizetype at = from;
        // Each "</" is tested in turn, so "</ref>" before the wanted close tag is stepped over.
        while ((at = m_text.indexOf(u"</", at)) >= 0) {
            const QStringView rest = m_text.sliced(at + 2);
            if (rest.startsWith(name, Qt::CaseInsensitive))
                return at;
            at += 2;
        }
        return -1;
    }

    QStringView m_text;
    QUrl m_base;
    PlaylistParse& m_result;
    EntryCollector m_collector;
    bool m_inEntry = false;
    PlaylistEntry m_entry;
    QUrl m_entryBase;
    QUrl m_asxBase;
};

bool isAsx(QStringView text)
{
    // The root element decides, wherever the file came from. Servers sometimes put a
    // warning or blank lines before it, so look within the first few kilobytes.
    static const QRegularExpression re(QStringLiteral(R"(<asx[\s>/])"),
                                       QRegularExpression::CaseInsensitiveOption);
    // Matches "<asx" followed by whitespace, '>' or '/' anywhere in the first 4096 characters, so
    // "<asxfoo" does not count.
    return re.match(text.first(std::min<qsizetype>(text.size(), 4096))).hasMatch();
}

// --- line formats ---------------------------------------------------------------------

QList<QStringView> lines(QStringView text)
{
    QList<QStringView> out;
    // Splitting on '\n' alone covers CRLF files because trimming removes the '\r'; blank lines are
    // dropped, so the first entry of the list is the first non-blank line.
    for (QStringView line : text.tokenize(u'\n')) {
        line = line.trimmed(); // also drops '\r'
        if (!line.isEmpty())
            out.append(line);
    }
    return out;
}

// Reads "KeyN=value" lines into (N, value) for the given key, in numeric order.
QList<std::pair<int, QString>> numberedValues(const QList<QStringView>& lines, QStringView key)
{
    QList<std::pair<int, QString>> values;
    for (const QStringView line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        // The line must have at least one character between the key and "=", which is where the
        // number is read from.
        if (eq <= key.size() || !line.startsWith(key, Qt::CaseInsensitive))
            continue;
        bool ok = false;
        // Non-numeric text between key and "=" fails toInt and the line is skipped, so
        // "Refresh=30" never counts as a reference line.
        const int number = line.sliced(key.size(), eq - key.size()).trimmed().toInt(&ok);
        if (ok)
            values.append({number, line.sliced(eq + 1).trimmed().toString()});
    }
    // Sorting by number puts "File2=b" after "File1=a" whatever order the file wrote them in;
    // stable, so lines repeating a number keep file order.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return values;
}

void readReference(const QList<QStringView>& lines, const QUrl& base, PlaylistParse& result)
{
    EntryCollector collector(result);
    PlaylistEntry entry;
    // All RefN lines form one entry: they are alternatives for the same programme.
    for (const auto& [number, value] : numberedValues(lines, u"ref"))
        collector.add(entry, value, base);
    collector.finish(std::move(entry));
}

void readPls(const QList<QStringView>& lines, const QUrl& base, PlaylistParse& result)
{
    EntryCollector collector(result);
    const auto titles = numberedValues(lines, u"title");
    for (const auto& [number, value] : numberedValues(lines, u"file")) {
        PlaylistEntry entry;
        // When a TitleN line repeats, the last one with that number wins.
        for (const auto& [titleNumber, title] : titles)
            if (titleNumber == number)
                entry.title = title;
        collector.add(entry, value, base);
        collector.finish(std::move(entry));
    }
}

void readM3u(const QList<QStringView>& lines, const QUrl& base, PlaylistParse& result)
{
    EntryCollector collector(result);
    QString pendingTitle;
    for (const QStringView line : lines) {
        if (line.startsWith(u'#')) {
            if (line.startsWith(u"#EXTINF:", Qt::CaseInsensitive)) {
                // For "#EXTINF:-1,Jazz FM" the title is "Jazz FM"; with no comma the pending title
                // is cleared.
                const qsizetype comma = line.indexOf(u',');
                pendingTitle = comma < 0 ? QString() : line.sliced(comma + 1).trimmed().toString();
            }
            continue;
        }
        PlaylistEntry entry;
        // The pending title belongs to the next address line only and is cleared once used; other
        // comment lines in between leave it pending.
        entry.title = std::exchange(pendingTitle, QString());
        collector.add(entry, line, base);
        collector.finish(std::move(entry));
    }
}

bool isHls(const QList<QStringView>& lines)
{
    return std::any_of(lines.begin(), lines.end(), [](QStringView line) {
        // One "#EXT-X-" line anywhere marks the whole list as HTTP Live Streaming.
        return line.startsWith(u"#EXT-X-", Qt::CaseInsensitive);
    });
}

bool isM3uHint(QStringView contentType, const QUrl& base)
{
    // When there is no ";", indexOf gives -1 and left() returns the whole view, so a bare
    // "audio/x-mpegurl" still matches.
    const QStringView type = contentType.left(contentType.indexOf(u';')).trimmed();
    static const QStringList types{
        QStringLiteral("audio/x-mpegurl"), QStringLiteral("audio/mpegurl"),
        QStringLiteral("application/x-mpegurl"), QStringLiteral("application/vnd.apple.mpegurl"),
        QStringLiteral("audio/x-mpequrl")};
    for (const QString& t : types)
        if (type.compare(t, Qt::CaseInsensitive) == 0)
            return true;
    // The path excludes the query, so "list.m3u?sid=1" still counts while "play.php?f=a.m3u" does
    // not.
    const QString path = base.path();
    return path.endsWith(u".m3u", Qt::CaseInsensitive) ||
           path.endsWith(u".m3u8", Qt::CaseInsensitive);
}

// A text made only of absolute stream addresses (and comments) is an M3U file without
// header, whatever it was served as.
bool isBareAddressList(const QList<QStringView>& lines)
{
    bool any = false;
    for (const QStringView line : lines) {
        if (line.startsWith(u'#'))
            continue;
        // Any non-comment line that is not an absolute stream address, or that holds a space or
        // '<', rules the whole text out.
        if (!isStreamScheme(schemeOf(line)) || line.contains(u' ') || line.contains(u'<'))
            return false;
        any = true;
    }
    // A text of comments only is not a list of addresses.
    return any;
}

} // namespace

bool isStreamScheme(QStringView scheme)
{
    static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"),
                                     QStringLiteral("mms"),  QStringLiteral("mmsh"),
                                     QStringLiteral("mmst"), QStringLiteral("mmsu"),
                                     QStringLiteral("rtsp"), QStringLiteral("rtmp")};
    for (const QString& s : schemes)
        if (scheme.compare(s, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString resolvePlaylistReference(QStringView reference, const QUrl& base)
{
    const QStringView ref = reference.trimmed();
    if (ref.isEmpty())
        return {};
    const QString scheme = schemeOf(ref);
    // An absolute reference of another scheme (file:, javascript:, a drive letter) is refused
    // rather than resolved.
    if (!scheme.isEmpty())
        return isStreamScheme(scheme) ? ref.toString() : QString();
    // Relative references need an absolute base of a stream scheme; with none, they are skipped.
    if (!base.isValid() || base.isRelative() || !isStreamScheme(base.scheme()))
        return {};
    const QUrl relative(ref.toString(), QUrl::TolerantMode);
    if (!relative.isValid())
        return {};
    const QUrl resolved = base.resolved(relative);
    // A result without a host is refused, so a relative reference can never produce a hostless
    // address.
    if (!resolved.isValid() || resolved.host().isEmpty())
        return {};
    return resolved.toString(QUrl::FullyEncoded);
}

QStringList PlaylistParse::addresses() const
{
    QStringList out;
    for (const PlaylistEntry& entry : entries)
        for (const QString& reference : entry.references)
            if (!out.contains(reference))
                out.append(reference);
    return out;
}

bool looksLikeText(QByteArrayView head)
{
    // Nothing read yet is treated as text, so the caller keeps reading.
    if (head.isEmpty())
        return true;
    const auto starts = [&](QByteArrayView magic) { return head.startsWith(magic); };
    // UTF-16 text, with or without its byte order mark.
    if (starts("\xFF\xFE") || starts("\xFE\xFF"))
        return true;
    // A '<' next to a zero byte marks UTF-16 XML without a byte order mark; this must come before
    // the control-byte scan below, which would reject the zero bytes.
    if (head.size() >= 2 &&
        ((head[0] == '<' && head[1] == '\0') || (head[0] == '\0' && head[1] == '<')))
        return true;
    if (starts("\xEF\xBB\xBF"))
        return true;
    // Stream formats by their first bytes: ASF header object, ID3, Ogg, FLAC, RIFF.
    if (starts("\x30\x26\xB2\x75\x8E\x66\xCF\x11") || starts("ID3") || starts("OggS") ||
        starts("fLaC") || starts("RIFF"))
        return false;
    // MPEG audio frame or ADTS sync word.
    if (head.size() >= 2 && uchar(head[0]) == 0xFF && (uchar(head[1]) & 0xE0) == 0xE0)
        return false;
    // Only the first 512 bytes are scanned; bytes of 0x80 and above pass, so legacy multibyte text
    // is kept.
    const qsizetype n = std::min<qsizetype>(head.size(), 512);
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = uchar(head[i]);
        // Tab, line breaks, form feed and ESC are the only control bytes allowed; any other, or
        // DEL, means binary.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B)
            return false;
        if (c == 0x7F)
            return false;
    }
    return true;
}

bool looksLikeHtml(QStringView text)
{
    // Allows leading whitespace, an XML declaration and any number of comments before the doctype
    // or the html, head or body tag, within the first 4096 characters.
    static const QRegularExpression re(
        QStringLiteral(
            R"(^\s*(<\?xml[^>]*>\s*)?(<!--.*?-->\s*)*<(!doctype\s+html|html|head|body)[\s>])"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re.match(text.first(std::min<qsizetype>(text.size(), 4096))).hasMatch();
}

DecodedText decodePlaylistText(QByteArrayView data, QStringView contentType, TitleRegion region)
{
    // A byte order mark settles it.
    struct Bom
    {
        QByteArrayView bytes;
        const char* encoding;
    };
    static const Bom boms[] = {
        {"\xEF\xBB\xBF", "UTF-8"}, {"\xFF\xFE", "UTF-16LE"}, {"\xFE\xFF", "UTF-16BE"}};
    for (const Bom& bom : boms) {
        if (data.startsWith(bom.bytes)) {
            QStringDecoder decoder(bom.encoding);
            // The mark is removed before decoding; these decodes do not check errors, the mark
            // being trusted.
            return {decoder.decode(data.sliced(bom.bytes.size())),
                    QString::fromLatin1(bom.encoding)};
        }
    }
    // UTF-16 without a mark: an XML file starts with '<', which shows as one zero byte.
    if (data.size() >= 4 && data[0] == '<' && data[1] == '\0' && data[2] != '\0') {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return {decoder.decode(data), QStringLiteral("UTF-16LE")};
    }
    if (data.size() >= 4 && data[0] == '\0' && data[1] == '<' && data[3] != '\0') {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return {decoder.decode(data), QStringLiteral("UTF-16BE")};
    }

    // Candidates in order of trust, duplicates dropped: the XML declaration, the served charset
    // unless a Western default, then UTF-8.
    QStringList candidates;
    const auto consider = [&](const QString& name) {
        if (!name.isEmpty() && !candidates.contains(name))
            candidates.append(name);
    };
    consider(canonicalEncoding(xmlDeclaredEncoding(data)));
    const QString served = canonicalEncoding(contentTypeCharset(contentType));
    if (!isWesternDefault(served))
        consider(served);
    consider(QStringLiteral("UTF-8"));
    for (const QString& name : candidates) {
        const TitleRegion family = legacyFamily(name);
        if (family != TitleRegion::Unknown) {
            // The bytes decide among the legacy encodings, the declared one breaking ties.
            // When it wins (or none reads plausibly), it is read as declared.
            const std::optional<LegacyReading> reading = readLegacyCjk(data, family);
            // A legacy reading of another family than declared wins outright; if it agrees with
            // the declaration or finds nothing plausible, the declared name is decoded strictly
            // below and may still fall through.
            if (reading && reading->region != family)
                return {reading->text, reading->encoding};
        }
        if (std::optional<QString> text = decodeStrict(data, name))
            return {*text, name};
    }
    // Only after every candidate failed does `region` pick among the legacy encodings.
    if (const std::optional<LegacyReading> reading = readLegacyCjk(data, region))
        return {reading->text, reading->encoding};
    // Clean but not plausible in any of them: read as the most common.
    const QString gb18030 = QStringLiteral("GB18030");
    if (std::optional<QString> text = decodeStrict(data, gb18030))
        return {*text, gb18030};
    // Nothing decodes cleanly: keep what UTF-8 can make of it, with replacement characters.
    QStringDecoder decoder(QStringConverter::Utf8);
    // The last resort always returns text, so the function never fails.
    return {decoder.decode(data), QStringLiteral("UTF-8")};
}

PlaylistParse parsePlaylist(QByteArrayView data, QStringView contentType, const QUrl& base,
                            TitleRegion region)
{
    PlaylistParse result;
    // Binary answers stop here with format None and no encoding, before any decoding.
    if (!looksLikeText(data.first(std::min<qsizetype>(data.size(), 512))))
        return result;
    const DecodedText decoded = decodePlaylistText(data, contentType, region);
    // `text` and every line view taken from it below point into `decoded`, which lives until the
    // function returns.
    const QStringView text = decoded.text;
    result.encoding = decoded.encoding;

    // ASX is tried before the line formats so that a warning or blank lines ahead of the root
    // element do not hide it.
    if (isAsx(text)) {
        result.format = PlaylistFormat::Asx;
        AsxReader(text, base, result).read();
        return result;
    }
    const QList<QStringView> all = lines(text);
    if (all.isEmpty())
        return result;
    const QStringView first = all.first();
    // Only the first non-blank line decides between "[Reference]" and "[playlist]",
    // case-insensitively.
    if (first.compare(u"[reference]", Qt::CaseInsensitive) == 0) {
        result.format = PlaylistFormat::Reference;
        readReference(all, base, result);
    } else if (first.compare(u"[playlist]", Qt::CaseInsensitive) == 0) {
        result.format = PlaylistFormat::Pls;
        readPls(all, base, result);
    } else if (first.startsWith(u"#EXTM3U", Qt::CaseInsensitive) ||
               (isM3uHint(contentType, base) && !looksLikeHtml(text)) || isBareAddressList(all)) {
        // HLS keeps format None, so isPlaylist() is false even though the encoding was set.
        if (isHls(all))
            return result; // the engine streams HLS itself
        result.format = PlaylistFormat::M3u;
        readM3u(all, base, result);
    }
    // A text matching no format returns with format None and no entries.
    return result;
}

} // namespace tavirel
