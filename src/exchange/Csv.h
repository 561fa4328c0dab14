// CSV files (RFC 4180): quoted fields, doubled quotes, line breaks inside
// quotes. Reading detects the encoding (UTF-8 with or without a byte order
// mark, else windows-1251) and the delimiter (',' ';' or tab: the one that
// divides every line of the file's beginning alike) unless told, and
// recognises a header row (CsvColumns.h); a later row just like it, as two
// files joined give, is passed over. Writing gives UTF-8 with a byte order
// mark and a header row, so that spreadsheets open it right.
#pragma once

#include "exchange/ByteReader.h"
#include "exchange/ByteWriter.h"
#include "exchange/Contact.h"
#include "exchange/CsvColumns.h"

#include <QIODevice>
#include <optional>

namespace exchange {

// The longest record read; a longer one is refused (a quote left open, or
// a file that is no CSV).
inline constexpr qsizetype kMaxCsvRecord = 1024 * 1024;

class CsvReader final : public CardReader {
 public:
  struct Options {
    QByteArray encoding;  // empty: detect
    char delimiter = 0;   // 0: detect
  };
  CsvReader(QIODevice& device, QString file, const Options& options);

  bool next(Card& card) override;
  qint64 bytesRead() const override { return in_.consumed(); }

  char delimiter() const { return delimiter_; }
  const QByteArray& encoding() const { return encoding_; }
  bool hasHeader() const { return header_; }

 private:
  // The next record's fields, still encoded, and which of them were
  // quoted; false at the end.
  bool readRecord(QList<QByteArray>& fields, QList<bool>& quoted, qint64& line);
  QStringList decode(const QList<QByteArray>& fields, qint64 line);
  bool isHeaderAgain(const QStringList& cells) const;

  ByteReader in_;
  QString file_;
  QByteArray encoding_;
  char delimiter_ = ',';
  QStringDecoder decoder_;
  qint64 line_ = 1;
  bool ended_ = false;
  bool started_ = false;
  bool header_ = false;
  CsvColumns columns_;
  // The header row as read, to know it again where two files were joined.
  QStringList headerCells_;
  QList<bool> headerQuoted_;
};

// Writes the header row, then one record per contact.
class CsvWriter {
 public:
  CsvWriter(QIODevice& device, char delimiter = ',');
  void write(const QString& name, const QString& phone);
  void flush();

 private:
  void field(const QString& text, bool quoteAlways = false);

  ByteWriter out_;
  char delimiter_;
};

}  // namespace exchange
