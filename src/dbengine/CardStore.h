// The contact table seen as a collection of cards, for a server that hands
// it to address books (CardDAV): a card is one person, the rows of one
// trimmed name with their numbers, and carries a version that changes with
// every write of those rows. The engine knows nothing of vCard: what a
// client wrote is kept as bytes beside the rows.
//
// A store serves cards two-way once `dbadmin dav enable` gave its table the
// side tables and the triggers that record every change, whoever makes it
// (the window, dbadmin, an older program writing the table directly):
//
//   - a card's key is its name trimmed of the characters of code 32 and
//     below (phonebook::Trim); rows without a name are gathered by their
//     number instead, under a key of U+0001 followed by the number;
//   - each card has a number of its own (id), never used again, and a name
//     in the collection (href): "c<id>.vcf" for a card of the table's own,
//     the client's for a card a client made;
//   - its version moves with every change of its rows or of what a client
//     stored with it, and the sync token names a moment of the table: the
//     cards changed since a token are those whose last change that moment
//     did not see.
//
// A CardStore lives on one thread at a time and is not shared; each of its
// calls is one transaction of its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace dbengine {

// Who asks, for a store that checks logins itself (a PostgreSQL server):
// there each call runs as that user, and the server's grants decide.
struct Login {
  QString user;
  QString password;
};

// What the login may do with the table's rows.
struct CardRights {
  bool read = false;
  bool create = false;  // insert rows
  bool modify = false;  // update rows
  bool remove = false;  // delete rows
};

// A card's name in the collection and its version.
struct CardRef {
  qint64 id = 0;
  QByteArray href;
  QByteArray version;  // changes with every write of the card; opaque, ASCII without quotes
};

// A card as stored: its rows gathered, and what a client wrote with it.
struct StoredCard {
  CardRef ref;
  QString name;           // the trimmed name; empty for numbers without a name
  QStringList phones;     // the rows' non-empty numbers, trimmed, in natural order
  int withoutNumber = 0;  // rows of the card with an empty number
  QByteArray uid;         // the UID a client gave it; empty for a card of the table's own
  QByteArray vcard;       // the card as a client wrote it; empty for a card of the table's own
  QByteArray written;     // what that write put into the rows (CardWrite::written)
};

// A card as a client writes it.
struct CardWrite {
  QString name;        // trimmed and cut to the field's width by the caller
  QStringList phones;  // each one row; none: one row with an empty number
  QByteArray uid;
  QByteArray vcard;
  QByteArray written;  // the caller's record of name and phones, given back in StoredCard
};

// What a write asks of the card as it is now.
struct CardCondition {
  std::optional<QByteArray> ifMatch;  // the version the client last saw
  bool ifNoneMatch = false;           // the card must not exist yet
};

struct CardWriteResult {
  enum class Outcome { Created, Updated, Deleted, NotFound, ConditionFailed, NameTaken, UidTaken, ReservedHref };
  Outcome outcome = Outcome::NotFound;
  CardRef ref;                 // the card as now stored (Created, Updated)
  QByteArray conflictingHref;  // the card that holds the name or UID (NameTaken, UidTaken)
};

class CardStore {
 public:
  virtual ~CardStore() = default;

  // Whether changes are recorded, so that changesSince() answers; a store
  // without (a .dbf table) is read-only and lists everything each time.
  virtual bool recordsChanges() const = 0;
  virtual CardRights rights() = 0;
  // The width of the name and the number fields (0: unlimited).
  virtual int nameWidth() const = 0;
  virtual int phoneWidth() const = 0;

  using RefVisitor = std::function<bool(const CardRef&)>;
  using CardVisitor = std::function<bool(const StoredCard&)>;
  using HrefVisitor = std::function<bool(const QByteArray& href)>;

  // The token of the table as it is now: letters, digits and "-:,." only.
  virtual QByteArray syncToken() = 0;
  // Every card, in id order, from one consistent state; `token`, when
  // given, receives the token of that state.
  virtual void listCards(const RefVisitor& visit, QByteArray* token = nullptr) = 0;
  // The cards changed and the hrefs gone since `token`, from one state
  // whose token goes to `newToken`; false, visiting nothing, when the token
  // is none of this table's or older than what the store still recalls.
  // The cards come in the order of their changes: an index in that order
  // finds them at the cost of what changed, whatever the size of the book.
  virtual bool changesSince(const QByteArray& token, const RefVisitor& changed, const HrefVisitor& gone,
                            QByteArray* newToken) = 0;
  // The cards named by `hrefs` that exist, in any order, from one state.
  virtual void readCards(const QList<QByteArray>& hrefs, const CardVisitor& visit) = 0;
  // Every card with its rows, in id order, from one state.
  virtual void readAllCards(const CardVisitor& visit) = 0;

  // Stores `card` at `href` in one transaction: a new card when none is
  // there, else its rows become the card's name and numbers (the fewest
  // rows changed) and the client's bytes are replaced. Refused, changing
  // nothing: the condition fails; another card has the name (NameTaken) or
  // the UID (UidTaken); a new card would take a name of the "c<id>.vcf"
  // form, which the store keeps for its own (ReservedHref).
  virtual CardWriteResult putCard(const QByteArray& href, const CardCondition& condition, const CardWrite& card) = 0;
  // Deletes the card's rows and what was stored with it, in one transaction.
  virtual CardWriteResult deleteCard(const QByteArray& href, const CardCondition& condition) = 0;
};

// Whether `href` has the form the store gives cards of its own, and their id.
std::optional<qint64> ownCardId(QByteArrayView href);
// "c<id>.vcf".
QByteArray ownCardHref(qint64 id);

// For the drivers: `text` without its leading and trailing characters of
// code 32 and below; the key of a row's card; a row's number added to its
// card.
QString cardBlankTrimmed(const QString& text);
QString cardKey(const QString& name, const QString& phone);
void addCardRow(StoredCard& card, const QString& phone);

// A row of a card as a driver read it: its place in the table (the driver's
// own key, as text) and its values.
struct CardRow {
  QVariant id;
  QString name;
  QString phone;
};
// What becomes of the card's rows when a client writes `card`: rows kept as
// they are, rows given new values, new rows and rows deleted, the fewest
// changes that leave one row per number (one with an empty number when
// there is none) under the card's name.
struct CardRowPlan {
  QList<CardRow> updates;  // the row's id with its new values
  QList<CardRow> inserts;  // id null
  QList<QVariant> deletes;
};
CardRowPlan planCardRows(const QList<CardRow>& current, const CardWrite& card);

}  // namespace dbengine
