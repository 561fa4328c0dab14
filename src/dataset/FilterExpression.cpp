/*
 * Turns a filter text into a field name, a value and a prefix flag, then into the store's own
 * filter. The parser makes one pass from left to right, with pos_ as its only moving state, and
 * the first mismatch throws with the position reached. Field names are not looked up here; the
 * caller supplies the field's number to toFieldFilter().
 */
#include "dataset/FilterExpression.h"

#include "dataset/DatasetError.h"

namespace dataset {

namespace {

// A hand-written scanner: the grammar is three tokens long.
class Parser {
 public:
  Parser(const QString& text, const QString& owner) : text_(text), owner_(owner) {}

  FilterExpression parse() {
    FilterExpression result;
    skipSpace();
    if (atEnd()) return result;
    result.field = fieldName();
    skipSpace();
    if (atEnd() || text_[pos_] != u'=') malformed(QStringLiteral("'=' expected after the field name"));
    ++pos_;
    skipSpace();
    const QString literal = quotedLiteral();
    skipSpace();
    if (!atEnd()) malformed(QStringLiteral("unexpected text after the closing quote"));
    setValue(result, literal);
    return result;
  }

 private:
  static bool isNameStart(QChar c) { return c.isLetter() || c == u'_'; }
  static bool isNamePart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

  bool atEnd() const { return pos_ >= text_.size(); }

  void skipSpace() {
    while (!atEnd() && text_[pos_].isSpace()) ++pos_;
  }

  QString fieldName() {
    // Reads a character without a bounds check, so the caller must have ruled out the end of the
    // text.
    if (!isNameStart(text_[pos_])) malformed(QStringLiteral("a field name expected"));
    const qsizetype start = pos_;
    while (!atEnd() && isNamePart(text_[pos_])) ++pos_;
    return text_.mid(start, pos_ - start);
  }

  QString quotedLiteral() {
    if (atEnd() || text_[pos_] != u'\'') malformed(QStringLiteral("a quoted text expected after '='"));
    const qsizetype opening = pos_++;
    QString value;
    for (;;) {
      if (atEnd()) {
        // Goes back so the error points at the opening quote instead of the end: for name = 'Bob
        // it reports position 8.
        pos_ = opening;
        malformed(QStringLiteral("the quoted text is not closed"));
      }
      const QChar c = text_[pos_++];
      if (c != u'\'') {
        // The first quote of a pair is appended and the second skipped, so 'O''Brien' yields
        // O'Brien; a quote not followed by another ends the literal.
        value.append(c);
      } else if (!atEnd() && text_[pos_] == u'\'') {
        value.append(c);
        ++pos_;
      } else {
        return value;
      }
    }
  }

  static void setValue(FilterExpression& result, const QString& literal) {
    // A non-null empty text: the empty literal compares with empty fields.
    result.value = literal.isNull() ? QStringLiteral("") : literal;
    // The length test keeps a lone '*' as plain text; 'Ив*' becomes the value Ив with prefix set.
    if (literal.size() >= 2 && literal.endsWith(u'*')) {
      result.value.chop(1);
      result.prefix = true;
    }
  }

  [[noreturn]] void malformed(const QString& what) const {
    // One arg() call: a "%1" inside the expression stays as it was written.
    fail(owner_, QStringLiteral("Invalid filter expression \"%1\": %2 at position %3")
                     .arg(text_, what, QString::number(pos_ + 1)));
  }

  // References, not copies: a Parser must not outlive the strings given to it.
  const QString& text_;
  const QString& owner_;
  qsizetype pos_ = 0;
};

}  // namespace

FilterExpression compileFilter(const QString& text, const QString& owner) { return Parser(text, owner).parse(); }

dbengine::FieldFilter toFieldFilter(const FilterExpression& expression, int fieldIndex) {
  dbengine::FieldFilter filter;
  // An empty expression returns the default filter and ignores fieldIndex.
  if (expression.empty()) return filter;
  filter.field = fieldIndex;
  filter.value = expression.value;
  filter.prefix = expression.prefix;
  return filter;
}

}  // namespace dataset
