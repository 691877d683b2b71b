/*
 * Styles VBScript text in a QScintilla editor. styleText scans from the start of the line holding
 * start, cuts the text into tokens and gives each one the Comment, String, Number, Keyword or
 * Default style. The colours for those styles are set in the constructor. Keywords are a
 * lower-case set built once, and words are lowered before lookup, so matching ignores case.
 */
#include "cvqt/widgets/VBScriptLexer.h"

#include <Qsci/qsciscintilla.h>

#include <QColor>
#include <QSet>

namespace cvqt {
namespace {

const QSet<QByteArray>& Keywords() {
  // The set is built on the first call and reused after that.
  static const QSet<QByteArray> words = [] {
    QSet<QByteArray> s;
    for (const char* w :
         {"and",      "byref",    "byval",     "call",  "case",    "class",  "const",  "dim",    "do",       "each",
          "else",     "elseif",   "empty",     "end",   "eqv",     "erase",  "error",  "exit",   "explicit", "false",
          "for",      "function", "get",       "goto",  "if",      "imp",    "in",     "is",     "let",      "loop",
          "mod",      "new",      "next",      "not",   "nothing", "null",   "on",     "option", "or",       "private",
          "property", "public",   "randomize", "redim", "rem",     "resume", "select", "set",    "step",     "sub",
          "then",     "to",       "true",      "until", "wend",    "while",  "with",   "xor"})
      s.insert(w);
    return s;
  }();
  return words;
}

// Underscore counts as part of a word, as letters and digits do.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

VBScriptLexer::VBScriptLexer(QObject* parent) : QsciLexerCustom(parent) {
  setDefaultColor(Qt::black);
  setColor(QColor(0, 128, 0), Comment);
  setColor(QColor(128, 0, 0), String);
  setColor(QColor(255, 0, 0), Number);
  setColor(QColor(0, 0, 255), Keyword);
}

QString VBScriptLexer::description(int style) const {
  static const char* const kNames[] = {"Default", "Comment", "String", "Number", "Keyword"};
  return style >= 0 && style < StyleCount ? kNames[style] : QString();
}

void VBScriptLexer::styleText(int start, int end) {
  QsciScintilla* ed = editor();
  if (!ed || end <= start) return;
  // Restart at the beginning of the first line: every construct ends at a line break.
  start = static_cast<int>(ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE,
                                             ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, start)));
  QByteArray text(end - start, '\0');
  ed->SendScintilla(QsciScintilla::SCI_GETTEXTRANGE, start, end, text.data());
  startStyling(start);
  int i = 0;
  const int n = text.size();
  while (i < n) {
    const char c = text[i];
    int j = i + 1;
    int style = Default;
    // A quote starts a comment that runs to the end of the line; the line break itself is left as
    // Default.
    if (c == '\'') {
      while (j < n && text[j] != '\n') ++j;
      style = Comment;
    } else if (c == '"') {
      while (j < n && text[j] != '"' && text[j] != '\n') ++j;
      if (j < n && text[j] == '"') ++j;
      style = String;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (j < n && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
      style = Number;
    } else if (IsWordChar(c)) {
      while (j < n && IsWordChar(text[j])) ++j;
      const QByteArray word = text.mid(i, j - i).toLower();
      // Only the whole word counts: "rem" starts a comment, while "remark" is just a word.
      if (word == "rem") {
        while (j < n && text[j] != '\n') ++j;
        style = Comment;
      } else if (Keywords().contains(word)) {
        style = Keyword;
      }
    }
    // Every byte gets exactly one style, and any character no branch matches is a one-byte Default
    // token.
    setStyling(j - i, style);
    i = j;
  }
}

}  // namespace cvqt
