#include "dbengine/sql/SqlText.h"

#include <QStringDecoder>

namespace dbengine::sql {

QString quoteIdentifier(const QString& name) {
  QString quoted = name;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString where(const QStringList& conditions) {
  return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

QString tableContext(const Alias& alias, const QString& table) {
  return QStringLiteral("Alias '%1', table '%2'").arg(alias.name, table);
}

StoredText storedText(QByteArrayView utf8) {
  StoredText stored;
  if (utf8.startsWith("\xEF\xBB\xBF"))
    stored.text = QStringDecoder(QStringDecoder::Utf8,
                                 QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom)(utf8);
  else
    stored.text = QString::fromUtf8(utf8);
  // Only a text with a replacement character can have lost bytes; one that
  // holds U+FFFD itself encodes back to what was stored.
  if (stored.text.contains(QChar::ReplacementCharacter)) stored.lossy = stored.text.toUtf8() != utf8;
  return stored;
}

}  // namespace dbengine::sql
