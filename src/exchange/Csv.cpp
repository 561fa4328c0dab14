#include "exchange/Csv.h"

#include <algorithm>
#include <cctype>

namespace exchange {

namespace {

constexpr qsizetype kSample = 64 * 1024;
const QString kNameHeader = QStringLiteral("ФИО");
const QString kPhoneHeader = QStringLiteral("Телефон");
// The records of the sample that the delimiter must divide alike.
constexpr int kSampleRecords = 50;

// The number of fields of each record of `sample` when `delimiter`
// divides them (quotes respected, blank lines passed over), with the line
// each begins on; the last record only when the sample is the whole file.
struct Record {
  qint64 line = 0;
  int fields = 0;
};
QList<Record> recordsOf(QByteArrayView sample, char delimiter, bool whole) {
  QList<Record> records;
  qint64 line = 1;
  Record record{1, 1};
  // As the reading takes them: a quote opens a quoted field only where a
  // field begins, and a doubled quote inside one is a quote.
  bool quoted = false, fieldStart = true, blank = true;
  for (qsizetype i = 0; i < sample.size() && records.size() < kSampleRecords; ++i) {
    const char c = sample[i];
    const bool lineEnd = c == '\n' || (c == '\r' && (i + 1 == sample.size() || sample[i + 1] != '\n'));
    if (quoted) {
      if (c == '"' && i + 1 < sample.size() && sample[i + 1] == '"')
        ++i;
      else if (c == '"')
        quoted = false;
      else
        line += lineEnd;
    } else if (c == '"' && fieldStart) {
      quoted = true;
      fieldStart = blank = false;
    } else if (lineEnd) {
      ++line;
      if (!blank) records << record;
      record = {line, 1};
      fieldStart = blank = true;
    } else if (c == delimiter) {
      ++record.fields;
      fieldStart = true;
      blank = false;
    } else if (c != '\r') {
      fieldStart = false;
      blank = blank && std::isspace(static_cast<unsigned char>(c));
    }
  }
  // A quote the sample ends inside is for the reading to name.
  if (whole && !blank && !quoted && records.size() < kSampleRecords) records << record;
  return records;
}

// The delimiter that gives every record of the sample the same number of
// fields, two or more. Where several do, tab and ';' go before ',', which
// names hold more often ("Иванов, Иван"). Without any, one column: ','.
char detectDelimiter(QByteArrayView sample, bool whole, const QString& file) {
  QStringList disagreeing;
  for (const char delimiter : {'\t', ';', ','}) {
    const QList<Record> records = recordsOf(sample, delimiter, whole);
    if (records.isEmpty()) continue;
    const int fields = records.front().fields;
    const auto other =
        std::find_if(records.cbegin(), records.cend(), [&](const Record& r) { return r.fields != fields; });
    if (other == records.cend()) {
      if (fields >= 2) return delimiter;
      continue;
    }
    disagreeing << QStringLiteral("%1 at line %2")
                       .arg(delimiter == '\t' ? QStringLiteral("tab")
                                              : QStringLiteral("'%1'").arg(QLatin1Char(delimiter)))
                       .arg(other->line);
  }
  if (disagreeing.isEmpty()) return ',';
  throw FormatError(file, 0,
                    QStringLiteral("no delimiter divides every line into as many fields as the first (%1); "
                                   "give the delimiter with --delimiter")
                        .arg(disagreeing.join(QStringLiteral(", "))),
                    true);
}

// Spreadsheets run a cell that begins with = + - @ as a formula: such a
// text goes out behind an apostrophe, which reading takes away again. A
// number such as +7 (495) 123-45-67 is left as it is. A text that begins
// with such an apostrophe of its own goes out behind another.
bool apostropheProtects(QStringView text) {
  return text.size() >= 2 && text[0] == u'\'' && QStringView(u"=@+-\t\r'").contains(text[1]);
}

// Spreadsheets run a cell that begins with = + - @ as a formula: such a
// text goes out behind an apostrophe, which reading takes away again. A
// number such as +7 (495) 123-45-67 is left as it is.
bool formulaLike(const QString& text) {
  if (text.isEmpty()) return false;
  const QChar first = text[0];
  if (first == u'=' || first == u'@' || first == u'\t' || first == u'\r') return true;
  if (first != u'+' && first != u'-') return false;
  // After a leading + or -, one character outside this phone-number set is enough: "-2+A1" is a
  // formula because of the A.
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
  if (delimiter_ == 0) delimiter_ = detectDelimiter(bom ? sample.sliced(3) : sample, sample.size() < kSample, file_);
  decoder_ = textDecoder(encoding_, file_, 0);
  if (bom) in_.skip(3);
}

bool CsvReader::readRecord(QList<QByteArray>& fields, QList<bool>& quoted, qint64& line) {
  enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted } state = State::FieldStart;
  fields.clear();
  quoted.clear();
  bool fieldQuoted = false;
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
      quoted << fieldQuoted;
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
      quoted << fieldQuoted;
      break;
    }
    if (c == delimiter_) {
      fields << field;
      quoted << fieldQuoted;
      field.clear();
      fieldQuoted = false;
      state = State::FieldStart;
      continue;
    }
    if (state == State::FieldStart && c == '"') {
      state = State::Quoted;
      fieldQuoted = true;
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
    if (apostropheProtects(text)) text.remove(0, 1);
    cells << text;
  }
  return cells;
}

bool CsvReader::next(Card& card) {
  if (ended_) return false;
  QList<QByteArray> fields;
  QList<bool> quoted;
  qint64 line = 0;
  for (;;) {
    if (!readRecord(fields, quoted, line)) {
      ended_ = true;
      return false;
    }
    // A blank line is no record.
    if (fields.size() == 1 && !quoted[0] && fields[0].trimmed().isEmpty()) continue;
    const QStringList cells = decode(fields, line);
    if (!started_) {
      started_ = true;
      if (std::optional<CsvColumns> named = CsvColumns::fromHeader(cells)) {
        header_ = true;
        columns_ = *named;
        headerCells_ = cells;
        headerQuoted_ = quoted;
        continue;
      }
    } else if (header_ && quoted == headerQuoted_ && isHeaderAgain(cells)) {
      continue;
    }
    // Empty fields, one of them quoted, are a blank row as we write it;
    // unquoted, the empty rows of a spreadsheet, no contact.
    if (quoted.contains(true) &&
        std::all_of(fields.cbegin(), fields.cend(), [](const QByteArray& f) { return f.isEmpty(); })) {
      card = Card{QString(), {}, 1, line};
      return true;
    }
    card = columns_.cardOf(cells, quoted, line);
    return true;
  }
}

// The header row again, as two files joined give it: the same cells, maybe
// behind the second file's byte order mark.
bool CsvReader::isHeaderAgain(const QStringList& cells) const {
  if (cells.size() != headerCells_.size()) return false;
  for (qsizetype i = 0; i < cells.size(); ++i) {
    QStringView cell = cells[i];
    if (i == 0 && cell.startsWith(QChar(0xFEFF))) cell = cell.sliced(1);
    if (cell != headerCells_[i]) return false;
  }
  return true;
}

// --- Writing ---------------------------------------------------------------

CsvWriter::CsvWriter(QIODevice& device, char delimiter) : out_(device), delimiter_(delimiter) {
  out_.buffer() += "\xEF\xBB\xBF";
  field(kNameHeader);
  out_.buffer() += delimiter_;
  field(kPhoneHeader);
  out_.buffer() += "\r\n";
}

// Quoted where the text holds what CSV quotes, or begins or ends with a
// space or a control character, which reading keeps only inside quotes.
void CsvWriter::field(const QString& text, bool quoteAlways) {
  QByteArray bytes = (formulaLike(text) || apostropheProtects(text) ? QLatin1Char('\'') + text : text).toUtf8();
  const bool quote = quoteAlways || bytes.contains('"') || bytes.contains(delimiter_) || bytes.contains('\n') ||
                     bytes.contains('\r') ||
                     (!text.isEmpty() && (text.front().unicode() <= 32 || text.back().unicode() <= 32));
  if (!quote) {
    out_.buffer() += bytes;
    return;
  }
  out_.buffer() += '"';
  out_.buffer() += bytes.replace("\"", "\"\"");
  out_.buffer() += '"';
}

// A blank row is written "","" and a row just like the header quoted, so
// that reading tells them from a blank line and from the header of a second
// file joined on.
void CsvWriter::write(const QString& name, const QString& phone) {
  const QStringView unmarked = QStringView(name).startsWith(QChar(0xFEFF)) ? QStringView(name).sliced(1) : name;
  const bool quote = (name.isEmpty() && phone.isEmpty()) || (unmarked == kNameHeader && phone == kPhoneHeader);
  field(name, quote);
  out_.buffer() += delimiter_;
  field(phone, quote);
  out_.buffer() += "\r\n";
  out_.flushWhenFull();
}

// Needed after the last row, as write() leaves anything short of a chunk in the buffer; a failed
// write throws.
void CsvWriter::flush() { out_.flush(); }

}  // namespace exchange
