/*
 * Scans a free-text number once, left to right, keeping what can be dialled.
 */
#include "phonebook/PhoneLink.h"

namespace phonebook {

QUrl telLink(const QString& number) {
  QString dialled;
  for (const QChar c : number) {
    // A later '+' matches neither test and ends the scan: "12+3" gives tel:12.
    if ((c >= u'0' && c <= u'9') || (c == u'+' && dialled.isEmpty())) {
      dialled += c;
    } else if (!(c.isSpace() || c == u'-' || c == u'.' || c == u'(' || c == u')' || c == QChar(0x2011) ||
                 c == QChar(0x2012) || c == QChar(0x2013))) {
      break;
    }
  }
  if (dialled.isEmpty() || dialled == QLatin1String("+")) return {};
  QUrl link;
  link.setScheme(QStringLiteral("tel"));
  link.setPath(dialled);
  return link;
}

}  // namespace phonebook
