#include "exchange/Exchange.h"

#include "dbengine/Error.h"
#include "exchange/ContactCard.h"
#include "exchange/Csv.h"
#include "exchange/ExistingRows.h"

#include <QBitArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <vector>

namespace exchange {

namespace {

// How often the progress is told, at most.
constexpr qint64 kProgressMs = 100;
// Counting rows first keeps the clock from being read on every row. A pass of fewer than 512 ticks
// makes no check, so it gets only the closing report and cannot be cancelled.
constexpr qint64 kRowsBetweenChecks = 512;

// Tells the progress callback now and then; remembers a cancel.
class Pacer {
 public:
  explicit Pacer(const ProgressFn& progress) : progress_(progress) {}
  // False when the work is to stop. The first check tells at once.
  bool tick(qint64 rows, qint64 done, qint64 total) {
    if (!progress_ || ++sinceCheck_ < kRowsBetweenChecks) return true;
    sinceCheck_ = 0;
    if (timer_.isValid() && timer_.elapsed() < kProgressMs) return true;
    timer_.start();
    return progress_(Progress{rows, done, total});
  }
  void last(qint64 rows, qint64 done, qint64 total) {
    if (progress_) progress_(Progress{rows, done, total});
  }
  // Ends a load: its commit asks the progress whether to go on (which
  // keeps a window answering), and the progress is asked once more after
  // it. Returns whether the rows were stored; `tooLate` tells of a cancel
  // that came once the store's commit had begun.
  bool commit(dbengine::BulkInsert& load, qint64 rows, qint64 done, qint64 total, bool& tooLate) {
    if (!progress_) return load.commit();
    const auto ask = [&] { return progress_(Progress{rows, done, total}); };
    if (!load.commit(ask)) return false;
    tooLate = !ask();
    return true;
  }

 private:
  // A reference, so the callback must outlive the Pacer.
  const ProgressFn& progress_;
  QElapsedTimer timer_;
  qint64 sinceCheck_ = 0;
};

// Neither format has a way to write a NUL, and a reader takes none: what
// could not be read back is not written. `row` is 0 where the row's place is
// not known (a card gathers rows).
void refuseNul(const dbengine::TableStore& table, const QString& name, const QString& phone, qint64 row,
               Format format) {
  if (!name.contains(QChar(0)) && !phone.contains(QChar(0))) return;
  const auto shown = [](QString text) { return text.replace(QChar(0), QLatin1String("\\0")); };
  const QString which = row > 0 ? QStringLiteral("row %1 of table '%2'").arg(grouped(row), table.name())
                                : QStringLiteral("the contact of table '%1'").arg(table.name());
  throw dbengine::DatabaseError(QStringLiteral("Cannot export %1 ('%2', '%3'): it holds a NUL character, which no %4 "
                                               "file can carry; correct it first")
                                    .arg(which, shown(name), shown(phone),
                                         format == Format::VCard ? QStringLiteral("vCard") : QStringLiteral("CSV")));
}

// The count goes on after the list is full: 250 skips give a count of 250 and 100 messages.
void noteSkip(QStringList& list, qint64& count, const QString& message) {
  ++count;
  if (list.size() < kMaxListedSkips) list << message;
}

}  // namespace

std::optional<Format> formatNamed(const QString& name) {
  const QString lower = name.toLower();
  if (lower == QLatin1String("vcf") || lower == QLatin1String("vcard")) return Format::VCard;
  if (lower == QLatin1String("csv")) return Format::Csv;
  return std::nullopt;
}

std::optional<Format> formatOfFile(const QString& path) { return formatNamed(QFileInfo(path).suffix()); }

// Counts code points, while QString counts UTF-16 units. A text with no more units than `width`
// surely fits; otherwise a surrogate pair advances two units at once, so it is never split. With
// width 2, a letter, an emoji and a letter (4 units) are cut to 3 units.
QString cutToWidth(const QString& text, int width) {
  if (width <= 0 || text.size() <= width) return text;
  qsizetype units = 0;
  for (int points = 0; points < width && units < text.size(); ++points)
    units += text[units].isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
  return text.left(units);
}

QString grouped(qint64 number) {
  QString digits = QString::number(number < 0 ? -number : number);
  // Goes from the right, so the positions still to come don't shift: 1234567 has 7 digits, gets
  // commas at 4 and then at 1.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u',');
  return number < 0 ? u'-' + digits : digits;
}

// The first field that matches wins, and an index of -1 marks one not found yet. When both are
// missing, the error names NAME.
ContactFields contactFields(const dbengine::TableStore& table) {
  ContactFields found;
  const QList<dbengine::FieldDesc>& fields = table.fields();
  for (int i = 0; i < fields.size(); ++i) {
    if (found.name < 0 && fields[i].name.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
      found.name = i;
      found.nameWidth = fields[i].width;
    }
    if (found.phone < 0 && fields[i].name.compare(QLatin1String("tel"), Qt::CaseInsensitive) == 0) {
      found.phone = i;
      found.phoneWidth = fields[i].width;
    }
  }
  if (found.name < 0 || found.phone < 0)
    throw dbengine::DatabaseError(
        QStringLiteral("The table '%1' has no field %2; a contact table has the fields NAME and TEL")
            .arg(table.name(), found.name < 0 ? QStringLiteral("NAME") : QStringLiteral("TEL")));
  return found;
}

ImportSummary importContacts(QIODevice& in, const QString& file, dbengine::TableStore& table,
                             const ImportOptions& options, const ProgressFn& progress) {
  const ContactFields fields = contactFields(table);
  const qsizetype fieldCount = table.fields().size();
  QBitArray assigned(fieldCount);
  assigned.setBit(fields.name);
  assigned.setBit(fields.phone);

  std::unique_ptr<CardReader> reader;
  if (options.format == Format::VCard)
    reader = std::make_unique<VCardReader>(in, file);
  else
    reader = std::make_unique<CsvReader>(in, file, CsvReader::Options{options.encoding, options.delimiter});
  const qint64 total = in.isSequential() ? 0 : in.size();

  ImportSummary summary;
  // Looked at before the load begins: a hash set is read from the table as
  // it was, and lookups go through a connection of their own.
  std::optional<ExistingRows> existing;
  if (!options.keepDuplicates) {
    existing.emplace(table, fields, in.isSequential() ? -1 : in.size());
    summary.rowsBefore = existing->rowsBefore();
  } else {
    summary.rowsBefore = table.count(dbengine::FieldFilter{});
  }
  std::unique_ptr<dbengine::BulkInsert> load = table.beginBulkInsert(assigned, options.access);
  QList<QVariant> values(fieldCount);
  Pacer pacer(progress);
  Card card;
  QStringList phones;
  for (;;) {
    bool got = false;
    try {
      got = reader->next(card);
    } catch (const FormatError& error) {
      if (!options.skipBad) throw;
      noteSkip(summary.skippedList, summary.skipped, error.message());
      if (error.fatal()) break;  // nothing more can be read: the rest before it is stored
      continue;
    }
    if (!got) break;
    // The readers trim what their formats do not give exactly. A card of
    // ours says that it stands for a blank row, else a contact with neither
    // a name nor a number is none.
    const QString name = cutToWidth(card.name, fields.nameWidth);
    if (name.isEmpty() && card.phones.isEmpty() && card.rowsWithoutNumber < 1) {
      ++summary.empty;
      continue;
    }
    phones.clear();
    for (const QString& phone : card.phones) phones << cutToWidth(phone, fields.phoneWidth);
    // A contact stands for at least one row; our own cards say how many of
    // a person's rows have no number.
    const int withoutNumber = std::max(card.rowsWithoutNumber, card.phones.isEmpty() ? 1 : 0);
    for (int i = 0; i < withoutNumber; ++i) phones << QString();
    qint64 stored = 0, there = 0;
    for (const QString& phone : phones) {
      if (existing && existing->contains(name, phone)) {
        ++there;
        continue;
      }
      values[fields.name] = name;
      values[fields.phone] = phone;
      try {
        load->append(values);
        ++stored;
      } catch (const dbengine::DatabaseError& error) {
        const FormatError refused(file, card.line,
                                  QStringLiteral("the store refused the contact: %1").arg(error.message()));
        if (!options.skipBad) throw refused;
        noteSkip(summary.skippedList, summary.skipped, refused.message());
      }
    }
    summary.rows += stored;
    summary.alreadyThere += there;
    if (stored > 0) {
      ++summary.contacts;
      if (card.phones.isEmpty()) ++summary.withoutNumber;
    }
    if (!pacer.tick(summary.rows, reader->bytesRead(), total)) {
      load->rollback();
      summary.cancelled = true;
      return summary;
    }
  }
  summary.cancelled = !pacer.commit(*load, summary.rows, reader->bytesRead(), total, summary.cancelTooLate);
  return summary;
}

namespace {

// Cards on their way to a vCard file: the kinds of their numbers are told
// a batch at a time, on several threads, then the batch is written.
class CardBatches {
 public:
  CardBatches(VCardWriter& writer, const QString& region) : writer_(writer), kinds_(region) {}

  void add(ContactCard card) {
    phones_ += card.phones;
    cards_.push_back(std::move(card));
    if (phones_.size() >= kBatchPhones) flush();
  }
  void flush() {
    const QList<PhoneKind> kinds = kinds_.kindsOf(phones_);
    qsizetype at = 0;
    for (const ContactCard& card : cards_) {
      writer_.write(card, kinds.mid(at, card.phones.size()));
      at += card.phones.size();
    }
    cards_.clear();
    phones_.clear();
  }

 private:
  static constexpr qsizetype kBatchPhones = 8192;
  VCardWriter& writer_;
  const PhoneKinds kinds_;
  std::vector<ContactCard> cards_;
  QStringList phones_;
};

}  // namespace

qint64 exportContacts(dbengine::TableStore& table, QIODevice& out, const ExportOptions& options,
                      const ProgressFn& progress, qint64* cardsWritten) {
  const ContactFields fields = contactFields(table);
  const qint64 total = progress ? table.count(dbengine::FieldFilter{}) : 0;
  std::optional<VCardWriter> vcard;
  std::optional<CardBatches> batches;
  std::optional<CsvWriter> csv;
  if (options.format == Format::VCard) {
    vcard.emplace(out, options.version);
    batches.emplace(*vcard, options.region);
  } else {
    csv.emplace(out, options.delimiter);
  }
  qint64 rows = 0, cards = 0;
  bool cancelled = false;
  Pacer pacer(progress);
  if (vcard && !options.onePerRow) {
    // Every row is read before the first card is whole: the progress
    // counts the reading as half the work.
    const qint64 work = 2 * total;
    qint64 read = 0;
    const bool whole = gatherCards(
        table,
        [&](const ContactCard& card) {
          for (const QString& phone : card.phones.isEmpty() ? QStringList{QString()} : card.phones)
            refuseNul(table, card.name, phone, 0, options.format);
          batches->add(card);
          rows += card.rows();
          ++cards;
          return pacer.tick(rows, read + rows, work);
        },
        [&](qint64 rowsRead) {
          read = rowsRead;
          return pacer.tick(read, read, work);
        });
    if (!whole) return -1;
  } else {
    table.readAll([&](const QList<QVariant>& values) {
      const QString name = values.value(fields.name).toString();
      const QString phone = values.value(fields.phone).toString();
      refuseNul(table, name, phone, rows + 1, options.format);
      if (vcard) {
        batches->add(ContactCard::ofRow(name, phone));
      } else {
        csv->write(name, phone);
      }
      ++rows;
      if (!pacer.tick(rows, rows, total)) {
        cancelled = true;
        return false;
      }
      return true;
    });
    cards = rows;
  }
  if (cancelled) return -1;
  if (batches) batches->flush();
  if (vcard) vcard->flush();
  if (csv) csv->flush();
  pacer.last(rows, total, total);
  if (cardsWritten) *cardsWritten = cards;
  return rows;
}

CopySummary copyRows(dbengine::TableStore& from, dbengine::TableStore& to, bool skipBad, dbengine::LoadAccess access,
                     const ProgressFn& progress) {
  const QList<dbengine::FieldDesc>& source = from.fields();
  const QList<dbengine::FieldDesc>& target = to.fields();
  QList<int> sourceOf(target.size(), -1);
  QBitArray assigned(target.size());
  for (int t = 0; t < target.size(); ++t)
    for (int s = 0; s < source.size(); ++s)
      if (target[t].name.compare(source[s].name, Qt::CaseInsensitive) == 0) {
        sourceOf[t] = s;
        assigned.setBit(t);
        break;
      }
  if (assigned.count(true) == 0)
    throw dbengine::DatabaseError(
        QStringLiteral("The tables '%1' and '%2' have no field of the same name").arg(from.name(), to.name()));

  const qint64 total = progress ? from.count(dbengine::FieldFilter{}) : 0;
  CopySummary summary;
  std::unique_ptr<dbengine::BulkInsert> load = to.beginBulkInsert(assigned, access);
  QList<QVariant> values(target.size());
  Pacer pacer(progress);
  qint64 read = 0;
  from.readAll([&](const QList<QVariant>& row) {
    ++read;
    for (int t = 0; t < target.size(); ++t) {
      if (sourceOf[t] < 0) continue;
      const QVariant& value = row.value(sourceOf[t]);
      values[t] = value.isNull() || !target[t].text ? value : QVariant(cutToWidth(value.toString(), target[t].width));
    }
    try {
      load->append(values);
      ++summary.rows;
    } catch (const dbengine::DatabaseError& error) {
      const QString message = QStringLiteral("row %1 of '%2': %3").arg(grouped(read), from.name(), error.message());
      if (!skipBad) throw dbengine::DatabaseError(QStringLiteral("Nothing was copied: ") + message);
      noteSkip(summary.skippedList, summary.skipped, message);
    }
    if (!pacer.tick(summary.rows, read, total)) {
      summary.cancelled = true;
      return false;
    }
    return true;
  });
  if (summary.cancelled) {
    load->rollback();
    return summary;
  }
  summary.cancelled = !pacer.commit(*load, summary.rows, read, total, summary.cancelTooLate);
  return summary;
}

}  // namespace exchange
