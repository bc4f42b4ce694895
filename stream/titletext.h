#pragma once
// The text of in-stream song titles. SHOUTcast and Icecast servers pass the StreamTitle of
// their source through as bytes, and many stations in mainland China, Hong Kong, Taiwan and
// Korea send it in the legacy encoding of their own system (GBK/GB18030, Big5 or
// Big5-HKSCS, CP949/EUC-KR) rather than UTF-8. Nothing in the stream says which, so the
// encoding is recognised from the bytes, with the station's menu group as a hint.
// Pure functions of the bytes: no I/O, safe on any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace tavirel {

// Where a station broadcasts from, as its menu group tells: 国内电台 → Mainland,
// 港澳台电台 → HongKongTaiwan, 国外电台 → Abroad (in practice Korean stations, the only
// foreign ones whose titles need a legacy CJK encoding).
enum class TitleRegion
{
    Unknown,
    Mainland,       // prefer GB18030
    HongKongTaiwan, // prefer Big5-HKSCS
    Abroad,         // prefer CP949
};

// The title that raw title bytes spell, or nothing when they spell nothing readable.
//
// Valid UTF-8 is read as UTF-8 (a leading byte order mark is dropped); ASCII is a special
// case of it. Anything else is tried as GB18030, Big5-HKSCS and CP949. A reading with any
// decoding error, replacement character or control character is out. The readings left are
// scored by how much they look like real text: frequent ideographs and Hangul syllables
// count for, rare, compatibility, private-use and unassigned characters against, and so do
// ideographs wedged between Latin letters (the mark of a Western title in Latin-1). The
// hint only decides between readings that score the same or nearly so. A title that no
// reading makes plausible gives nothing: no title is better than a garbled one.
//
// Surrounding whitespace is trimmed and tabs and line breaks inside become spaces. An empty
// title, or one with other control characters even in valid UTF-8, gives nothing.
std::optional<QString> decodeTitle(QByteArrayView raw, TitleRegion hint = TitleRegion::Unknown);

// One reading of bytes in a legacy CJK encoding.
struct LegacyReading
{
    QString text;
    QString encoding; // the name it was decoded with: GB18030, Big5-HKSCS, windows-949, ...
    TitleRegion region;
};

// The reading of bytes that are not UTF-8 which decodeTitle() would take, for text longer
// than a title (a playlist file): GB18030, Big5-HKSCS and CP949 are tried, and the
// readings without decoding errors are scored and settled by the hint as decodeTitle()
// does. Only the non-ASCII characters count, so markup around them changes nothing. Line
// breaks, tabs and form feeds are kept as they are; other control characters, replacement
// characters and noncharacters rule a reading out. Nothing when no reading is clean and
// plausible.
std::optional<LegacyReading> readLegacyCjk(QByteArrayView raw,
                                           TitleRegion hint = TitleRegion::Unknown);

// A title as libVLC reports it, repaired where it can be and kept from showing where it
// cannot. Windows Media encoders on Chinese and Korean systems write the title of an ASF
// header (stored as UTF-16LE) one legacy byte per UTF-16 unit, and it arrives as Latin-1
// text: every character at most U+00FF, some at or above U+0080. Such a title is taken as
// those bytes and read by decodeTitle() with the hint. When no reading is clean, it is kept
// as it came only if it reads as Western text in Latin-1 ("Café del Mar", "Motörhead"):
// accented letters and the usual Latin-1 punctuation, within words of ASCII letters. A title
// of any other shape comes back as it is, and an empty one as nothing.
std::optional<QString> repairEngineTitle(QStringView title,
                                         TitleRegion hint = TitleRegion::Unknown);

// The raw value of StreamTitle='...'; in one ICY metadata block (the block's bytes as sent,
// NUL padding included). Servers do not escape the value, so it may hold ' and ; itself
// ("StreamTitle='Rock 'n' Roll; live';StreamUrl='';"): the value ends at the "';" that is
// followed by the end of the block (padding and trailing whitespace aside) or by the next
// Key=' field. A value whose closing quote was cut off runs to the end of the block.
// Empty when the block has no StreamTitle field or the field is empty.
QByteArray streamTitleFromMetadata(QByteArrayView block);

} // namespace tavirel
