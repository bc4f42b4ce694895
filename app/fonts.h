#pragma once

namespace tavirel {
// Maps the Chinese face names the windows use ("黑体", "宋体") to the installed Noto CJK
// fonts, so Chinese text never falls back to boxes or a Latin font.
void installFontSubstitutions();
} // namespace tavirel
