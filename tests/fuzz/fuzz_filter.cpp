// Feeds arbitrary text to the table component's filter-expression compiler.
// An expression either compiles into a test that the same text, written out
// again, compiles to once more, or fails with a database error that names
// the component and shows the expression as written.
//
// The first byte picks how the rest becomes text: UTF-8, or raw UTF-16 code
// units, which reach lone surrogates and NULs that UTF-8 decoding replaces.
#include "dataset/FilterExpression.h"
#include "dbengine/Error.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

const QString kOwner = QStringLiteral("Table1");

void require(bool condition) {
  if (!condition) std::abort();
}

QString textOf(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const qsizetype restSize = qsizetype(size - 1);
  if (data[0] & 1) return QString(reinterpret_cast<const QChar*>(rest), restSize / 2);
  return QString::fromUtf8(rest, restSize);
}

// The expression that states `e` again: the literal quoted, quotes doubled.
QString restate(const dataset::FilterExpression& e) {
  QString literal = e.value;
  literal.replace(u'\'', QStringLiteral("''"));
  return e.field + QStringLiteral(" = '") + literal + (e.prefix ? QStringLiteral("*'") : QStringLiteral("'"));
}

void checkCompiled(const dataset::FilterExpression& e) {
  if (e.empty()) return;
  const dataset::FilterExpression again = dataset::compileFilter(restate(e), kOwner);
  require(again.field == e.field && again.value == e.value && again.prefix == e.prefix);

  const dbengine::FieldFilter filter = dataset::toFieldFilter(e, 0);
  require(filter.active());
  require(filter.matches(e.value));
  if (e.prefix) require(filter.matches(e.value + QStringLiteral("tail")));
  require(!filter.matches(QVariant()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = textOf(data, size);
  try {
    checkCompiled(dataset::compileFilter(text, kOwner));
  } catch (const dbengine::DatabaseError& e) {
    const QString message = e.message();
    require(message.startsWith(kOwner + QStringLiteral(": ")));
    // The message quotes the expression whole, NULs and lone surrogates too.
    require(message.contains(text));
  }
  return 0;
}
