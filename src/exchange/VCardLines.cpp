/*
 * Takes one vCard apart into its content lines and puts such lines together again as folded text.
 * splitVCard first undoes the folding, then cuts each logical line into group, name, parameters
 * and value, and last checks the BEGIN and END around them. Parameters and value stay as raw
 * bytes, escapes included, so joinVCard can write a property back without understanding it. New
 * values must therefore be escaped before they go into a line, which vcardText and vcardNameValue
 * do.
 */
#include "exchange/VCardLines.h"

#include "exchange/VCard.h"

namespace exchange {

// `key` must be in upper case, since names are upper-cased before the exact comparison. The first
// match wins: ";CELL;TYPE=home" gives "CELL" for TYPE.
QByteArray ContentLine::param(QByteArrayView key) const {
  for (const QByteArray& part : params.split(';')) {
    const qsizetype eq = part.indexOf('=');
    QByteArray name = (eq < 0 ? part : part.left(eq)).trimmed().toUpper();
    if (eq < 0) {
      // `params` begins with ';', so the first part is empty and must not pass for a type.
      if (key == "TYPE" && !name.isEmpty()) return name;  // a bare vCard 2.1 type
      continue;
    }
    if (name != key) continue;
    QByteArray value = part.mid(eq + 1);
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    return value;
  }
  return {};
}

QByteArray ContentLine::text() const {
  QByteArray out;
  if (!group.isEmpty()) out += group + '.';
  // `params` brings its own leading ';', so none is added here.
  return out + name + params + ':' + value;
}

std::optional<QList<ContentLine>> splitVCard(QByteArrayView card, QString* error) {
  QList<QByteArray> logical;
  qsizetype at = 0;
  while (at < card.size()) {
    qsizetype end = card.indexOf('\n', at);
    if (end < 0) end = card.size();
    QByteArrayView physical = card.sliced(at, end - at);
    if (physical.endsWith('\r')) physical.chop(1);
    at = end + 1;
    // Only the one blank that marks the fold goes. Joining bytes, not decoded text, makes whole a
    // UTF-8 character that the fold had split.
    if (!physical.isEmpty() && (physical[0] == ' ' || physical[0] == '\t') && !logical.isEmpty())
      logical.last().append(physical.sliced(1));
    else if (!physical.trimmed().isEmpty())
      logical.append(physical.toByteArray());
  }
  QList<ContentLine> lines;
  for (const QByteArray& text : logical) {
    // The value begins at the first ':' outside a quoted parameter value.
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] == '"') quoted = !quoted;
      if (text[i] == ':' && !quoted) {
        colon = i;
        break;
      }
    }
    // A colon at 0 leaves no name before it and is refused too.
    if (colon <= 0) {
      *error = QStringLiteral("a line of the card has no ':'");
      return std::nullopt;
    }
    const QByteArray head = text.left(colon);
    qsizetype semicolon = head.indexOf(';');
    if (semicolon < 0) semicolon = head.size();
    ContentLine line;
    QByteArray name = head.left(semicolon).trimmed();
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0) {
      line.group = name.left(dot);
      name = name.mid(dot + 1);
    }
    line.name = name.toUpper();
    line.params = head.mid(semicolon);
    line.value = text.mid(colon + 1);
    if (line.name.isEmpty()) {
      *error = QStringLiteral("a line of the card has no name");
      return std::nullopt;
    }
    lines.append(line);
  }
  // The size is tested first because first() and last() need a list that is not empty.
  if (lines.size() < 2 || lines.first().name != "BEGIN" || lines.first().value.trimmed().toUpper() != "VCARD" ||
      lines.last().name != "END" || lines.last().value.trimmed().toUpper() != "VCARD") {
    *error = QStringLiteral("the body is no vCard (it must begin with BEGIN:VCARD and end with END:VCARD)");
    return std::nullopt;
  }
  for (qsizetype i = 1; i + 1 < lines.size(); ++i)
    if (lines[i].name == "BEGIN" || lines[i].name == "END") {
      *error = QStringLiteral("the body holds more than one card");
      return std::nullopt;
    }
  return lines;
}

QByteArray joinVCard(const QList<ContentLine>& lines) {
  QByteArray out;
  for (const ContentLine& line : lines) {
    const QByteArray text = line.text();
    qsizetype at = 0;
    // The space that begins a continuation counts towards its 75 octets, so 200 ASCII octets go
    // out as 75, 74 and 51.
    qsizetype room = 75;
    while (text.size() - at > room) {
      qsizetype cut = at + room;
      // Never inside a UTF-8 character: back up over continuation bytes.
      while (cut > at + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      out += text.mid(at, cut - at) + "\r\n ";
      at = cut;
      room = 74;
    }
    out += text.mid(at) + "\r\n";
  }
  return out;
}

QByteArray vcardText(const QString& text) { return escapeVCardText(text); }

// Missing words leave empty components: "A B C D" gives "A;B;C D;;" and "A" gives "A;;;;".
QByteArray vcardNameValue(const QString& name) {
  const QList<QStringView> words = QStringView(name).split(u' ', Qt::SkipEmptyParts);
  QByteArray value = escapeVCardText(words.value(0)) + ';' + escapeVCardText(words.value(1)) + ';';
  if (words.size() > 2) {
    QString additional = words[2].toString();
    for (qsizetype i = 3; i < words.size(); ++i) additional += u' ' + words[i].toString();
    value += escapeVCardText(additional);
  }
  return value + ";;";
}

}  // namespace exchange
