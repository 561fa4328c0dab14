/*
 * Decides who may reach an address book and hands out its card stores. check() settles a login,
 * from memory if it can, and open() then leases a store, which goes back to the pool when the
 * lease ends. One mutex guards the remembered logins, the pool, the failure times and the number
 * of running checks. Opening stores and checking passwords happen outside it, so a slow login does
 * not hold up the others. The list of books is filled by the constructor and only read afterwards.
 */
#include "servers/dav/Books.h"

#include "dbengine/Error.h"
#include "servers/dav/PasswordFile.h"

#include <sodium.h>
#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <exception>

namespace dav {

namespace {

using Clock = std::chrono::steady_clock;
using dbengine::EngineError;

constexpr auto kRemember = std::chrono::minutes(5);
constexpr auto kIdle = std::chrono::seconds(60);
constexpr auto kWindow = std::chrono::seconds(60);
constexpr int kFailuresPerAddress = 10;
constexpr int kFailuresPerUser = 20;
constexpr size_t kPooledPerLogin = 4;
constexpr int kChecksAtOnce = 2;
constexpr qsizetype kMaxTracked = 100000;

bool checksLogins(const dbengine::Alias& alias) {
  return alias.driver.compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0;
}

}  // namespace

Books::Books(const dbengine::Engine& engine, const QStringList& aliases, const QString& table) : engine_(engine) {
  if (sodium_init() < 0) throw EngineError(QStringLiteral("libsodium could not be initialised"));
  secret_.resize(crypto_generichash_KEYBYTES);
  randombytes_buf(secret_.data(), secret_.size());
  for (const QString& name : aliases) {
    Book book{name, engine.alias(name), table, {}};
    if (!checksLogins(book.alias)) {
      book.usersFile = book.alias.path(QStringLiteral("dav_users"));
      if (book.usersFile.isEmpty())
        throw EngineError(QStringLiteral("%1 names no password file; add 'dav_users = FILE' to its section and "
                                         "set passwords with 'dbadmin dav passwd %2 USER'")
                              .arg(book.alias.location(), name));
      if (!QFileInfo(book.usersFile).isReadable())
        throw EngineError(
            QStringLiteral("The password file %1 of alias '%2' cannot be read").arg(book.usersFile, name));
    }
    // Names differing only in case are refused here, while find() wants the exact spelling.
    for (const Book& other : books_)
      if (other.name.compare(name, Qt::CaseInsensitive) == 0)
        throw EngineError(QStringLiteral("Alias '%1' is named twice").arg(name));
    books_.append(book);
  }
}

Books::~Books() = default;

const Book* Books::find(const QString& name) const {
  for (const Book& book : books_)
    if (book.name == name) return &book;
  return nullptr;
}

// The zero bytes keep the parts apart: user "ab" with password "c" and user "a" with "bc" give
// different keys. The joined text holds the password, so it is wiped once hashed.
QByteArray Books::keyOf(const Book& book, const dbengine::Login& login) const {
  QByteArray input = book.name.toUtf8() + '\0' + login.user.toUtf8() + '\0' + login.password.toUtf8();
  QByteArray out(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(input.constData()), input.size(),
                     reinterpret_cast<const unsigned char*>(secret_.constData()), secret_.size());
  sodium_memzero(input.data(), input.size());
  return out;
}

// Size, modification time and inode together, so a file replaced by another of equal size still
// gets a new stamp. Books without a password file have an empty stamp, and only time ends their
// remembered logins.
QByteArray Books::fileStamp(const Book& book) const {
  if (book.usersFile.isEmpty()) return {};
  struct stat info {};
  if (::stat(QFile::encodeName(book.usersFile).constData(), &info) != 0) return "missing";
  return QByteArray::number(qlonglong(info.st_size)) + ':' + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.' +
         QByteArray::number(qlonglong(info.st_mtim.tv_nsec)) + ':' + QByteArray::number(qulonglong(info.st_ino));
}

// The caller holds mutex_, because counting also drops the failures older than the window and the
// entries left empty.
bool Books::blocked(const QString& client, const QString& user) {
  const auto now = Clock::now();
  const auto recent = [&](const QString& key) {
    auto it = failures_.find(key);
    if (it == failures_.end()) return 0;
    std::erase_if(*it, [&](Clock::time_point t) { return now - t > kWindow; });
    const int n = int(it->size());
    if (n == 0) failures_.erase(it);
    return n;
  };
  return recent(QStringLiteral("a:") + client) >= kFailuresPerAddress ||
         recent(QStringLiteral("u:") + user) >= kFailuresPerUser;
}

void Books::recordFailure(const QString& client, const QString& user) {
  if (failures_.size() > kMaxTracked) failures_.clear();  // a flood of addresses: start counting afresh
  failures_[QStringLiteral("a:") + client].push_back(Clock::now());
  failures_[QStringLiteral("u:") + user].push_back(Clock::now());
}

int Books::retryAfter(const QString& client, const QString& user) {
  const std::lock_guard lock(mutex_);
  if (!blocked(client, user)) return 0;
  Clock::time_point oldest = Clock::now();
  for (const QString& key : {QStringLiteral("a:") + client, QStringLiteral("u:") + user})
    for (const Clock::time_point t : failures_.value(key)) oldest = std::min(oldest, t);
  // The cast drops the fraction, so one is added: an oldest failure 47.6 s old leaves 12.4 s and
  // gives 13.
  return int(std::chrono::duration_cast<std::chrono::seconds>(kWindow - (Clock::now() - oldest)).count()) + 1;
}

Books::Check Books::check(const Book& book, const dbengine::Login& login, const QString& client) {
  const QByteArray key = keyOf(book, login);
  // Taken before the password is checked: if the file changes meanwhile, the login is remembered
  // under the old stamp and is checked again next time.
  const QByteArray stamp = fileStamp(book);
  {
    std::unique_lock lock(mutex_);
    if (blocked(client, login.user)) return Check::Blocked;
    const auto it = good_.constFind(key);
    if (it != good_.cend() && it->until > Clock::now() && it->stamp == stamp) return Check::Good;
    if (!book.usersFile.isEmpty()) {
      // Waiting releases mutex_, so other requests go on while this one queues for a slot.
      checkSlot_.wait(lock, [&] { return checking_ < kChecksAtOnce; });
      ++checking_;
    }
  }
  bool good = false;
  if (book.usersFile.isEmpty()) {
    // The store checks: a connection made is the proof, and it is kept.
    try {
      // The lease ends with this block and pools the connection under the key open() will look
      // for. That takes mutex_, which must not be held here. Errors other than LoginError
      // propagate and count as no failure.
      Lease lease(this, key, engine_.openCards(book.alias, book.table, login));
      good = true;
    } catch (const dbengine::LoginError&) {
      good = false;
    }
  } else {
    try {
      good = validUserName(login.user) && checkPassword(book.usersFile, login.user, login.password.toUtf8());
    } catch (...) {
      // A throwing check must return its slot too; two lost slots would leave every later password
      // check waiting forever.
      const std::lock_guard lock(mutex_);
      --checking_;
      checkSlot_.notify_one();
      throw;
    }
  }
  const std::lock_guard lock(mutex_);
  if (!book.usersFile.isEmpty()) {
    --checking_;
    checkSlot_.notify_one();
  }
  if (!good) {
    recordFailure(client, login.user);
    return Check::Bad;
  }
  if (good_.size() > kMaxTracked) good_.clear();
  // The five minutes run from this check; later hits do not extend them.
  good_.insert(key, {Clock::now() + kRemember, stamp});
  return Check::Good;
}

Books::Lease Books::open(const Book& book, const dbengine::Login& login) {
  // Where the password file decides, all users of a book share its pooled stores; otherwise each
  // login has its own, since the connection was made as that user.
  const QByteArray key = checksLogins(book.alias) ? keyOf(book, login) : book.name.toUtf8();
  {
    const std::lock_guard lock(mutex_);
    auto it = pool_.find(key);
    if (it != pool_.end()) {
      while (!it->second.empty()) {
        // The newest is last. If it has idled too long, so have those before it, and the loop
        // drops them all.
        Idle idle = std::move(it->second.back());
        it->second.pop_back();
        if (Clock::now() - idle.since < kIdle) return Lease(this, key, std::move(idle.store));
      }
    }
  }
  return Lease(this, key, engine_.openCards(book.alias, book.table, login));
}

void Books::give(const QByteArray& key, std::unique_ptr<dbengine::CardStore> store) {
  // Declared before the lock, so it is destroyed after the unlock.
  std::unique_ptr<dbengine::CardStore> dropped;  // closed outside the lock
  const std::lock_guard lock(mutex_);
  std::vector<Idle>& idle = pool_[key];
  std::erase_if(idle, [](const Idle& i) { return Clock::now() - i.since >= kIdle; });
  if (idle.size() < kPooledPerLogin)
    idle.push_back({std::move(store), Clock::now()});
  else
    dropped = std::move(store);
}

Books::Lease::Lease(Books* owner, QByteArray key, std::unique_ptr<dbengine::CardStore> store)
    : owner_(owner), exceptions_(std::uncaught_exceptions()), key_(std::move(key)), store_(std::move(store)) {}

Books::Lease::~Lease() {
  // A moved-from lease has no store and returns nothing. Comparing counts, not testing for zero,
  // lets a lease begun during unwinding still return its store.
  if (store_ && !discard_ && std::uncaught_exceptions() == exceptions_) owner_->give(key_, std::move(store_));
}

}  // namespace dav
