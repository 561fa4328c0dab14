// The address books phonebook-dav serves, one per alias, and who may reach
// them.
//
// A login is checked by the store where the store checks logins (a
// PostgreSQL server: the connection is made as that user, with that
// password), else against the alias's password file (`dav_users = FILE`,
// PasswordFile.h). A good login is remembered for a few minutes under a
// keyed hash of the alias, the user and the password (the key is random and
// lives in this process only), so that a client polling every minute costs
// one check, not one per request; a changed password file forgets them.
// Open card stores are kept for reuse under the same hash, a few per login,
// for a minute of idleness.
//
// Failed logins are counted per client address and per user name; past ten
// in a minute from one address, or twenty for one name, every login from
// it or for it is refused for the rest of that minute (429) without being
// checked. These counts live in this process: copies behind a load
// balancer each count their own.
//
// Thread-safe: the HTTP server's threads share one Books.
#pragma once

#include "dbengine/Alias.h"
#include "dbengine/CardStore.h"
#include "dbengine/Engine.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace dav {

struct Book {
  QString name;  // the alias's name as given on the command line: the book's path
  dbengine::Alias alias;
  QString table;
  QString usersFile;  // empty where the store checks logins
};

class Books {
 public:
  // Resolves every alias; throws dbengine::EngineError for an unknown one,
  // or one whose store checks no logins and whose alias names no password
  // file. `engine` must outlive this.
  Books(const dbengine::Engine& engine, const QStringList& aliases, const QString& table);
  ~Books();

  const QList<Book>& books() const { return books_; }
  const Book* find(const QString& name) const;

  // A card store for the login, returned to the pool when the lease ends.
  class Lease {
   public:
    Lease(Books* owner, QByteArray key, std::unique_ptr<dbengine::CardStore> store);
    Lease(Lease&&) noexcept = default;
    ~Lease();
    dbengine::CardStore* operator->() const { return store_.get(); }
    dbengine::CardStore& operator*() const { return *store_; }
    // The store failed: it is not pooled again.
    void discard() { discard_ = true; }

   private:
    Books* owner_;
    int exceptions_;  // in flight when the lease began: one more at its end means the store failed
    QByteArray key_;
    std::unique_ptr<dbengine::CardStore> store_;
    bool discard_ = false;
  };

  enum class Check { Good, Bad, Blocked };
  // Whether `login` may use `book`. Blocked: too many failures lately from
  // `client` or for the user; nothing was checked.
  Check check(const Book& book, const dbengine::Login& login, const QString& client);
  // Opens the book's cards for a login that check() found good. Throws
  // dbengine::EngineError (LoginError when the store refuses it after all).
  Lease open(const Book& book, const dbengine::Login& login);
  // Seconds until `client` may try again; 0 when it may now.
  int retryAfter(const QString& client, const QString& user);

 private:
  QByteArray keyOf(const Book& book, const dbengine::Login& login) const;
  QByteArray fileStamp(const Book& book) const;
  void recordFailure(const QString& client, const QString& user);
  bool blocked(const QString& client, const QString& user);
  void give(const QByteArray& key, std::unique_ptr<dbengine::CardStore> store);

  const dbengine::Engine& engine_;
  QList<Book> books_;
  QByteArray secret_;  // the key of the hashes, random per process

  std::mutex mutex_;
  struct Remembered {
    std::chrono::steady_clock::time_point until;
    QByteArray stamp;  // of the password file when checked
  };
  QHash<QByteArray, Remembered> good_;
  struct Idle {
    std::unique_ptr<dbengine::CardStore> store;
    std::chrono::steady_clock::time_point since;
  };
  std::map<QByteArray, std::vector<Idle>> pool_;
  QHash<QString, std::vector<std::chrono::steady_clock::time_point>> failures_;  // "a:" address, "u:" user
  // Password checks cost 64 MiB each: two at a time.
  int checking_ = 0;
  std::condition_variable checkSlot_;
};

}  // namespace dav
