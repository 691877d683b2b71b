/*
 * Converts captured bytes to UI text one byte per character, with NUL masked as kMaskChar.
 * BytesToUiUtf8 gives the same view encoded as UTF-8, and UiTextToBytes turns text back into
 * bytes.
 */
#include "cvqt/utils/ByteText.h"

namespace cvqt {

QString BytesToUiText(std::string_view bytes) {
  QString s(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = s.data();
  for (unsigned char b : bytes) *out++ = b == 0 ? QChar(kMaskChar) : QChar(b);
  return s;
}

std::string BytesToUiUtf8(std::string_view bytes, bool utf8) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) {
    if (b == 0) {
      out += "\xc2\xb7";  // kMaskChar
    } else if (!utf8 && b >= 0x80) {
      // Latin-1 byte to two-byte UTF-8: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::string UiTextToBytes(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) out.push_back(c.unicode() > 0xFF ? '?' : static_cast<char>(c.unicode()));
  return out;
}

}  // namespace cvqt
