// libFuzzer target for the playlist reader: any bytes, under any Content-Type and base
// address, must give a result without a crash, a hang or undefined behaviour, and every
// address it returns must be of a network scheme.

#include "stream/playlist.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const char* const kContentTypes[] = {
    "",
    "video/x-ms-asf",
    "text/html",
    "text/html; charset=ISO-8859-1",
    "audio/x-mpegurl",
    "audio/x-scpls",
    "text/plain; charset=gbk",
    "video/x-ms-asf; charset=utf-16",
};

const char* const kBases[] = {
    "http://radio.test:8000/live/list.asx",
    "mms://radio.test/live",
    "",
    "http://radio.test/a/b/c.php?id=7&x=%E4%BA%A4",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte chooses the Content-Type and the base address; the rest is the body.
    const uint8_t selector = size > 0 ? data[0] : 0;
    const QByteArrayView body(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                              qsizetype(size > 0 ? size - 1 : 0));
    const QString contentType = QString::fromLatin1(kContentTypes[selector % 8]);
    const QUrl base(QString::fromLatin1(kBases[(selector / 8) % 4]));

    const tavirel::PlaylistParse parse = tavirel::parsePlaylist(body, contentType, base);
    for (const QString& address : parse.addresses()) {
        const qsizetype colon = address.indexOf(u':');
        if (colon <= 0 || !tavirel::isStreamScheme(QStringView(address).first(colon)))
            std::abort(); // a playlist must never hand the engine a local or foreign address
    }
    if (!parse.isPlaylist() && !parse.entries.isEmpty())
        std::abort();

    (void)tavirel::looksLikeText(body);
    (void)tavirel::looksLikeHtml(tavirel::decodePlaylistText(body, contentType).text);
    return 0;
}
