#include "exchange/Csv.h"

#include "phonebook/Trim.h"

namespace exchange {

namespace {

constexpr qsizetype kSample = 64 * 1024;

// Header cells, compared ignoring case and spaces around them.
const QStringList kFullNameHeaders = {
    QStringLiteral("фио"),           QStringLiteral("ф.и.о."),       QStringLiteral("полное имя"),
    QStringLiteral("имя и фамилия"), QStringLiteral("контакт"),      QStringLiteral("name"),
    QStringLiteral("full name"),     QStringLiteral("display name"), QStringLiteral("contact name"),
    QStringLiteral("file as"),       QStringLiteral("nom")};
const QStringList kFamilyHeaders = {QStringLiteral("фамилия"), QStringLiteral("last name"),
                                    QStringLiteral("family name"), QStringLiteral("surname")};
const QStringList kGivenHeaders = {QStringLiteral("имя"), QStringLiteral("first name"), QStringLiteral("given name")};
const QStringList kAdditionalHeaders = {QStringLiteral("отчество"), QStringLiteral("middle name"),
                                        QStringLiteral("additional name")};

bool isPhoneHeader(const QString& cell) {
  if (cell.contains(QLatin1String("type")) || cell.contains(QLatin1String("label")) || cell.contains(u"тип"))
    return false;
  static const QStringList exact = {QStringLiteral("tel"),   QStringLiteral("тел"),       QStringLiteral("тел."),
                                    QStringLiteral("номер"), QStringLiteral("мобильный"), QStringLiteral("mobile")};
  if (exact.contains(cell)) return true;
  for (const char* word : {"phone", "telephone", "mobile number", "pager number", "fax number"})
    if (cell.contains(QLatin1String(word))) return true;
  return cell.contains(u"телефон");
}

int indexOfAny(const QStringList& cells, const QStringList& names) {
  for (const QString& name : names)
    if (const qsizetype at = cells.indexOf(name); at >= 0) return int(at);
  return -1;
}

// The delimiter of a CSV sample: the most frequent of , ; and tab outside
// quotes on its first line; ',' when none is there.
char detectDelimiter(QByteArrayView sample) {
  int comma = 0, semicolon = 0, tab = 0;
  bool quoted = false;
  for (const char c : sample) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    comma += c == ',';
    semicolon += c == ';';
    tab += c == '\t';
  }
  if (semicolon > comma && semicolon >= tab) return ';';
  if (tab > comma && tab > semicolon) return '\t';
  return ',';
}

// Spreadsheets run a cell that begins with = + - @ as a formula: such a
// text goes out behind an apostrophe, which reading takes away again. A
// number such as +7 (495) 123-45-67 is left as it is.
bool formulaLike(const QString& text) {
  if (text.isEmpty()) return false;
  const QChar first = text[0];
  if (first == u'=' || first == u'@' || first == u'\t' || first == u'\r') return true;
  if (first != u'+' && first != u'-') return false;
  for (const QChar c : text)
    if (!c.isDigit() && !QStringLiteral(" +-()./#*,pwxPWX").contains(c)) return true;
  return false;
}

}  // namespace

CsvReader::CsvReader(QIODevice& device, QString file, const Options& options)
    : in_(device), file_(std::move(file)), encoding_(options.encoding), delimiter_(options.delimiter) {
  const QByteArrayView sample = in_.lookahead(kSample);
  const bool bom = sample.startsWith(QByteArrayView("\xEF\xBB\xBF"));
  if (sample.startsWith(QByteArrayView("\xFF\xFE")) || sample.startsWith(QByteArrayView("\xFE\xFF")))
    throw FormatError(file_, 1, QStringLiteral("the file is in UTF-16; save it as UTF-8 or windows-1251"), true);
  if (encoding_.isEmpty()) encoding_ = bom || isUtf8(sample, true) ? QByteArray("UTF-8") : QByteArray("windows-1251");
  if (delimiter_ == 0) delimiter_ = detectDelimiter(bom ? sample.sliced(3) : sample);
  decoder_ = textDecoder(encoding_, file_, 0);
  if (bom) in_.skip(3);
}

bool CsvReader::readRecord(QList<QByteArray>& fields, qint64& line) {
  enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted } state = State::FieldStart;
  fields.clear();
  QByteArray field;
  qsizetype size = 0;
  line = line_;
  qint64 quoteLine = 0;
  bool nul = false;
  for (;;) {
    int c = in_.get();
    if (c < 0) {
      if (state == State::Quoted) {
        ended_ = true;
        throw FormatError(file_, quoteLine, QStringLiteral("the quoted field that begins here has no closing quote"),
                          true);
      }
      if (fields.isEmpty() && field.isEmpty() && state == State::FieldStart) return false;
      fields << field;
      break;
    }
    if (c == 0) nul = true;
    if (++size > kMaxCsvRecord) {
      ended_ = true;
      throw FormatError(file_, line,
                        QStringLiteral("the record is longer than %1 KiB (a quote left open, or no CSV file?)")
                            .arg(kMaxCsvRecord / 1024),
                        true);
    }
    if (state == State::Quoted) {
      if (c == '"')
        state = State::QuoteInQuoted;
      else {
        if (c == '\n') ++line_;
        field += char(c);
      }
      continue;
    }
    if (state == State::QuoteInQuoted && c == '"') {
      field += '"';
      state = State::Quoted;
      continue;
    }
    if (c == '\r' && in_.peek() == '\n') continue;
    if (c == '\n' || c == '\r') {
      ++line_;
      fields << field;
      break;
    }
    if (c == delimiter_) {
      fields << field;
      field.clear();
      state = State::FieldStart;
      continue;
    }
    if (state == State::FieldStart && c == '"') {
      state = State::Quoted;
      quoteLine = line_;
      continue;
    }
    // Text after a closing quote, or a quote inside an unquoted field, is
    // taken as it stands, as spreadsheets do.
    field += char(c);
    state = State::Unquoted;
  }
  if (nul) throw FormatError(file_, line, QStringLiteral("the record holds a NUL byte (is this a text file?)"));
  return true;
}

QStringList CsvReader::decode(const QList<QByteArray>& fields, qint64 line) {
  QStringList cells;
  cells.reserve(fields.size());
  for (const QByteArray& field : fields) {
    QString text = decoder_(field);
    if (decoder_.hasError()) {
      decoder_.resetState();
      throw FormatError(file_, line,
                        QStringLiteral("the text is not valid %1 (give the file's encoding with --encoding)")
                            .arg(QString::fromLatin1(encoding_)));
    }
    if (text.size() >= 2 && text[0] == u'\'' && QStringLiteral("=@+-\t\r").contains(text[1])) text.remove(0, 1);
    cells << text;
  }
  return cells;
}

bool CsvReader::readHeader(const QStringList& cells) {
  QStringList lower;
  for (const QString& cell : cells) lower << phonebook::Trim(cell).toLower();
  QList<int> phones;
  for (int i = 0; i < lower.size(); ++i)
    if (isPhoneHeader(lower[i])) phones << i;
  const int full = indexOfAny(lower, kFullNameHeaders);
  QList<int> parts;
  for (const QStringList* names : {&kFamilyHeaders, &kGivenHeaders, &kAdditionalHeaders})
    if (const int at = indexOfAny(lower, *names); at >= 0) parts << at;
  if (full < 0 && parts.isEmpty() && phones.isEmpty()) return false;
  nameColumn_ = full;
  namePartColumns_ = full < 0 ? parts : QList<int>();
  phoneColumns_ = phones;
  return true;
}

Card CsvReader::cardOf(const QStringList& cells, qint64 line) const {
  Card card;
  card.line = line;
  if (nameColumn_ >= 0) {
    card.name = phonebook::Trim(cells.value(nameColumn_));
  } else {
    QStringList parts;
    for (int column : namePartColumns_)
      if (QString part = phonebook::Trim(cells.value(column)); !part.isEmpty()) parts << part;
    card.name = parts.join(u' ');
  }
  for (int column : phoneColumns_)
    // Gmail puts a contact's several numbers of one kind in one cell.
    for (const QString& number : cells.value(column).split(QStringLiteral(" ::: ")))
      if (QString phone = phonebook::Trim(number); !phone.isEmpty()) card.phones << phone;
  return card;
}

bool CsvReader::next(Card& card) {
  if (ended_) return false;
  QList<QByteArray> fields;
  qint64 line = 0;
  for (;;) {
    if (!readRecord(fields, line)) {
      ended_ = true;
      return false;
    }
    // A blank line is no record.
    if (fields.size() == 1 && fields[0].trimmed().isEmpty()) continue;
    const QStringList cells = decode(fields, line);
    if (!started_) {
      started_ = true;
      header_ = readHeader(cells);
      if (header_) continue;
    }
    card = cardOf(cells, line);
    return true;
  }
}

// --- Writing ---------------------------------------------------------------

CsvWriter::CsvWriter(QIODevice& device, char delimiter) : out_(device), delimiter_(delimiter) {
  out_.buffer() += "\xEF\xBB\xBF";
  field(QStringLiteral("ФИО"));
  out_.buffer() += delimiter_;
  field(QStringLiteral("Телефон"));
  out_.buffer() += "\r\n";
}

void CsvWriter::field(const QString& text) {
  QByteArray bytes = (formulaLike(text) ? QLatin1Char('\'') + text : text).toUtf8();
  const bool quote = bytes.contains('"') || bytes.contains(delimiter_) || bytes.contains('\n') ||
                     bytes.contains('\r') || (!bytes.isEmpty() && (bytes.front() == ' ' || bytes.back() == ' '));
  if (!quote) {
    out_.buffer() += bytes;
    return;
  }
  out_.buffer() += '"';
  out_.buffer() += bytes.replace("\"", "\"\"");
  out_.buffer() += '"';
}

void CsvWriter::write(const QString& name, const QString& phone) {
  field(name);
  out_.buffer() += delimiter_;
  field(phone);
  out_.buffer() += "\r\n";
  out_.flushWhenFull();
}

void CsvWriter::flush() { out_.flush(); }

}  // namespace exchange
