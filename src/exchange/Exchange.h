// Contacts between files and stores: an import reads a vCard or CSV file
// into a contact table as one load (all or nothing), an export writes the
// table's rows, a copy moves every row of one table into another. Each
// streams: memory stays the same for ten rows or ten million.
#pragma once

#include "dbengine/TableStore.h"
#include "exchange/Contact.h"
#include "exchange/PhoneKind.h"
#include "exchange/VCard.h"

#include <QIODevice>
#include <functional>
#include <optional>

namespace exchange {

enum class Format { VCard, Csv };

// The format a file's name asks for (.vcf, .vcard, .csv), or nothing.
std::optional<Format> formatOfFile(const QString& path);
// "vcf" or "csv" (also "vcard"), or nothing.
std::optional<Format> formatNamed(const QString& name);

// Told now and then how far the work is; returns false to cancel it.
struct Progress {
  qint64 rows = 0;   // rows stored or written so far
  qint64 done = 0;   // of `total`: bytes of the file read, or rows
  qint64 total = 0;  // 0 when unknown (a pipe)
};
using ProgressFn = std::function<bool(const Progress&)>;

struct ImportOptions {
  Format format = Format::VCard;
  QByteArray encoding;   // CSV: empty to detect
  char delimiter = 0;    // CSV: 0 to detect
  bool skipBad = false;  // import the rest, listing what is skipped
  // Store every row, also those already in the table (the same trimmed name
  // and number); by default they are left out and counted.
  bool keepDuplicates = false;
  // Whether the load may make readers of an empty table wait (faster on
  // PostgreSQL); a window that reads the table itself meanwhile must not.
  dbengine::LoadAccess access = dbengine::LoadAccess::Shared;
};

struct ImportSummary {
  qint64 contacts = 0;       // contacts stored
  qint64 rows = 0;           // rows stored: one per number, one for a contact without
  qint64 withoutNumber = 0;  // contacts stored with an empty number
  qint64 empty = 0;          // contacts with neither name nor number, left out
  qint64 skipped = 0;        // contacts or rows left out for an error (--skip-bad)
  qint64 alreadyThere = 0;   // rows left out as already in the table
  // The rows the table held before: where the stored rows begin in its
  // natural order, since a load appends them.
  qint64 rowsBefore = 0;
  QStringList skippedList;  // the first messages of those
  bool cancelled = false;   // the import was cancelled: nothing is stored
  // A cancel came once the store's commit had begun: every row is stored.
  bool cancelTooLate = false;
};

// Keeps at most this many messages of skipped contacts.
inline constexpr int kMaxListedSkips = 100;

// The fields of a contact table: NAME and TEL by name, ignoring case.
struct ContactFields {
  int name = -1;
  int phone = -1;
  int nameWidth = 0;
  int phoneWidth = 0;
};
// Throws dbengine::DatabaseError when the table lacks either field.
ContactFields contactFields(const dbengine::TableStore& table);

// `text` cut to `width` characters (code points) as a text field keeps it; unlimited for 0.
QString cutToWidth(const QString& text, int width);

// Reads `in` (named `file` in messages) into `table`. Texts are trimmed and
// cut to the fields' widths. Each number of a contact is one row with its
// name; a contact without a number is one row with an empty number (or as
// many as the card's kRowsWithoutNumber says). Unless keepDuplicates, a
// row the table already held (ExistingRows) is left out and counted. An
// error anywhere throws FormatError naming the file and the line and
// stores nothing, unless skipBad: then the contact is left out and listed
// (after an error that ends the reading, such as a card the file ends
// inside, what came before it is stored).
// A cancel (progress returning false) stores nothing, also one during the
// store's commit (the progress is asked while an index is built again);
// one that comes once the store's own commit has begun is too late: every
// row is stored, and the summary says so.
ImportSummary importContacts(QIODevice& in, const QString& file, dbengine::TableStore& table,
                             const ImportOptions& options, const ProgressFn& progress = {});

struct ExportOptions {
  Format format = Format::VCard;
  VCardVersion version = VCardVersion::V30;
  char delimiter = ',';
  // vCard: one card per row, without a UID, instead of one per person.
  bool onePerRow = false;
  // vCard: the region of numbers without a country code, for telling a
  // mobile (PhoneKinds); empty for kDefaultRegion.
  QString region;
};

// Writes every row of `table`, from one consistent state of it, to `out`:
// as vCards, one card per person (ContactCard: the rows of one name, in the
// natural order of their first rows, with a UID) or with onePerRow one per
// row in natural order; as CSV one record per row after the header.
// Returns the rows written and sets `cards` (when given) to the cards or
// records written; a cancel throws nothing and returns -1.
qint64 exportContacts(dbengine::TableStore& table, QIODevice& out, const ExportOptions& options,
                      const ProgressFn& progress = {}, qint64* cards = nullptr);

struct CopySummary {
  qint64 rows = 0;
  qint64 skipped = 0;
  QStringList skippedList;
  bool cancelled = false;  // nothing is stored
  // A cancel came once the store's commit had begun: every row is stored.
  bool cancelTooLate = false;
};

// Every row of `from` into `to`, in natural order, as one load: the fields
// of the same name (ignoring case), cut to the target's widths. A row the
// target refuses stops the copy, storing nothing, unless skipBad. A cancel
// stores nothing.
CopySummary copyRows(dbengine::TableStore& from, dbengine::TableStore& to, bool skipBad, dbengine::LoadAccess access,
                     const ProgressFn& progress = {});

// 1234567 as "1,234,567".
QString grouped(qint64 number);

}  // namespace exchange
