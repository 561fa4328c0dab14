// One way of reaching the contact table, driven through the steps a user
// takes in the phone book. The benchmark times each step on three variants
// side by side: ours (the table component and the grid's model), raw (the
// fewest queries a hand-written program sends through the store's C
// interface) and stock (Qt's QSqlTableModel, driven as a QTableView drives it).
//
// Every step ends with what a visible grid would show: the rows of one
// screen, read field by field.
#pragma once

#include <optional>

#include "dbengine/Alias.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace bench {

// Rows a grid shows at once.
inline constexpr int kScreenRows = 30;

// Where the table lives: the engine alias that names it, with its keys.
struct Target {
  dbengine::Alias alias;
  QString table;
};

class Variant {
 public:
  virtual ~Variant() = default;

  // Opens the table and reads the first screen.
  virtual void open() = 0;
  // Lets what follows the first screen finish, as it does before the user
  // can act: the scroll bar gets its range. Every case but open and count
  // starts from here.
  virtual void settle() {}
  // The number of visible rows, as the scroll bar needs it.
  virtual std::int64_t count() = 0;
  // Narrows the view to `text` as the user types it (a trailing '*' asks
  // for a prefix), and reads the count and the first screen; returns the count.
  virtual std::int64_t search(const QString& text) = 0;
  // Moves to the last visible row and reads the last screen; returns the count.
  virtual std::int64_t moveLast() = 0;
  // Adds a row with both fields set, durable on return.
  virtual void add(const QString& name, const QString& phone) = 0;
  // Deletes the current row (the first one after open), durable on return.
  virtual void deleteCurrent() = 0;
  // Another program has just added a row: shows what changed on the screen
  // shown since open; returns the count, or -1 when the variant reads none.
  virtual std::int64_t refresh() = 0;
  // Readies what a find needs before the user types (ours: the find
  // window's session, its store opened); nothing by default.
  virtual void prepareFind() {}
  // Finds `text` as it is typed into the find window, until a screen of
  // matches is read or the find has ended; returns the matches when it
  // ended, else -1 (and -1 where the answer is not the find's: a hand-
  // written query compares letters as typed).
  virtual std::int64_t find(const QString& text) {
    Q_UNUSED(text);
    throw std::runtime_error("this variant has no find");
  }
  // The seconds the window's thread was busy in the last step, where part
  // of it ran off that thread (waiting for a background read is not
  // counted); nothing when the step ran on it from start to end.
  virtual std::optional<double> busySeconds() const { return std::nullopt; }
};

using VariantFactory = std::function<std::unique_ptr<Variant>(const Target&)>;

// The search text as a store condition: an exact value, or a prefix when
// the text is at least two characters long and ends in '*'.
struct NameCondition {
  QString value;
  bool prefix = false;
  // For a prefix: the least text greater than every text that begins with
  // `value` (its last character raised by one), so that
  // value <= NAME < upperBound() selects the prefix through an index.
  QString upperBound() const;
};
NameCondition parseSearch(const QString& text);

std::unique_ptr<Variant> makeOurs(const Target& target);
std::unique_ptr<Variant> makeRawSqlite(const Target& target);
std::unique_ptr<Variant> makeStockSqlite(const Target& target);
std::unique_ptr<Variant> makeRawPostgres(const Target& target);
std::unique_ptr<Variant> makeStockPostgres(const Target& target);
std::unique_ptr<Variant> makeRawXbase(const Target& target);

}  // namespace bench
