// What the exchange formats carry: a contact's name and its numbers, and
// the error that names the file and the line where a file goes wrong.
#pragma once

#include "dbengine/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

namespace exchange {

// One contact as a file gives it: a name and every number it lists, their
// texts trimmed where the format does not give them exactly.
struct Card {
  QString name;
  QStringList phones;  // none empty
  // How many rows without a number the contact stands for, where the file
  // says so (a vCard of ours with kRowsWithoutNumber, a blank CSV row as we
  // write it); -1 when it does not.
  int rowsWithoutNumber = -1;
  qint64 line = 0;  // where the contact begins in its file (1-based)
};

// A file that cannot be read as its format says: the message names the
// file and the line ("phone.vcf, line 12: ..."). `fatal` when reading
// cannot go on after it (the file ends inside a card, a quote never closes).
class FormatError : public dbengine::DatabaseError {
 public:
  FormatError(const QString& file, qint64 line, const QString& what, bool fatal = false);
  qint64 line() const { return line_; }
  // What is wrong, without the file and the line.
  const QString& reason() const { return reason_; }
  bool fatal() const { return fatal_; }

 private:
  qint64 line_;
  QString reason_;
  bool fatal_;
};

// A source of contacts read one at a time from a file.
class CardReader {
 public:
  virtual ~CardReader() = default;
  // The next contact; false at the end. Throws FormatError for a contact
  // that cannot be read; unless the error is fatal, the next call goes on
  // with the contact after it.
  virtual bool next(Card& card) = 0;
  // Bytes of the file read so far.
  virtual qint64 bytesRead() const = 0;
};

// A decoder for the character set `name` (any name the platform knows:
// UTF-8, windows-1251, KOI8-R, CP866, ISO-8859-5, ...); throws FormatError
// at `file`/`line` when the name is unknown.
QStringDecoder textDecoder(const QByteArray& name, const QString& file, qint64 line);

// Whether `bytes` are UTF-8 throughout; a sequence cut by the end of the
// bytes counts as valid when `open` (a sample of a longer file).
bool isUtf8(QByteArrayView bytes, bool open = false);

}  // namespace exchange
