/*
 * Registers QFont substitutions so widgets asking for the two Chinese face names get the Noto CJK
 * families instead, tried in the order listed.
 */
#include "fonts.h"

#include <QFont>
#include <QStringList>

namespace tavirel {

void installFontSubstitutions()
{
    QFont::insertSubstitutions(QStringLiteral("黑体"), {QStringLiteral("Noto Sans CJK SC"),
                                                        QStringLiteral("Noto Sans CJK")});
    QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("Noto Serif CJK SC"),
                                                        QStringLiteral("Noto Serif CJK")});
}

} // namespace tavirel
