/*
 * Maps each byte to the character of the same code for display, zero bytes shown as kMaskChar, and
 * maps text back, characters above 0xFF becoming '?'.
 */
#include "utils/ByteText.h"

namespace cvqt {

QString BytesToUiText(std::string_view bytes) {
  QString s(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = s.data();
  for (unsigned char b : bytes) *out++ = b == 0 ? QChar(kMaskChar) : QChar(b);
  return s;
}

std::string UiTextToBytes(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) out.push_back(c.unicode() > 0xFF ? '?' : static_cast<char>(c.unicode()));
  return out;
}

}  // namespace cvqt
