#pragma once
// An address the listener types or pastes (打开地址…): taken when it names a stream on the
// network the player can fetch, refused with words the strip can show otherwise.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tavirel::listener {

struct AddressCheck
{
    QUrl url;      // the address to play; empty when refused
    QString error; // why it was refused, in the listener's words; empty when taken

    bool ok() const { return error.isEmpty(); }
};

// The schemes the player fetches streams by.
QStringList streamSchemes();

// Trims the text; an address without a scheme ("radio.example.com:8000/live") is taken as
// http. Refuses empty text, text that is not an address, addresses without a host and every
// other scheme (file:, javascript:, ...).
AddressCheck checkAddress(const QString& text);

} // namespace tavirel::listener
