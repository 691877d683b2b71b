// The one mapping between captured bytes and the text the views show: each byte is one character
// (ISO-8859-1: byte b is code point b), so nothing is lost or merged on the way. NUL shows as the
// mask character, which is why bytes with NUL do not come back unchanged from shown text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace cvqt {

inline constexpr char16_t kMaskChar = u'\u00b7';  // middle dot

QString BytesToUiText(std::string_view bytes);
// The same text as UTF-8 bytes, for components that take UTF-8 (no NUL in it, so it also passes as a C
// string). With utf8 the bytes are UTF-8 text already and only NUL is masked.
std::string BytesToUiUtf8(std::string_view bytes, bool utf8 = false);
// Characters above U+00FF (typed or pasted by the user) become "?".
std::string UiTextToBytes(const QString& text);

}  // namespace cvqt
