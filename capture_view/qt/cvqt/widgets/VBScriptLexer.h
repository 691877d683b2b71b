// A small VBScript lexer for the text viewer: comments, strings, numbers and keywords.
#pragma once

#include <Qsci/qscilexercustom.h>

namespace cvqt {

class VBScriptLexer : public QsciLexerCustom {
  Q_OBJECT
 public:
  enum Style { Default, Comment, String, Number, Keyword, StyleCount };
  explicit VBScriptLexer(QObject* parent = nullptr);
  const char* language() const override { return "VBScript"; }
  QString description(int style) const override;
  void styleText(int start, int end) override;
};

}  // namespace cvqt
