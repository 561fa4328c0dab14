// The hand-written .dbf program: plain reads of the file, no index. Open and
// the last screen read the header and one screen of records; the count and
// the searches read the whole file once, front to back, a megabyte at a time. A write goes in place
// under the file's lock, with the header's count, then one fsync.
#include "Dbf.h"
#include "Variant.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <QRegularExpression>
#include <QStringList>

namespace bench {

namespace {

// Meant to take in the header and the first screen with a single read.
constexpr std::size_t kFirstRead = 64 * 1024;
constexpr std::size_t kScanBuffer = 1024 * 1024;

class RawXbase final : public Variant {
 public:
  explicit RawXbase(const Target& target)
      : path_(dbf::tablePath(target.alias.path(QStringLiteral("path")), target.table).toStdString()) {}

  ~RawXbase() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void open() override {
    fd_ = ::open(path_.c_str(), O_RDWR);
    if (fd_ < 0) fail("open");
    readFirstScreen();
  }

  // The header and the same screen again: what a hand-written program re-reads.
  std::int64_t refresh() override {
    readFirstScreen();
    return -1;
  }

  void readFirstScreen() {
    std::string head(kFirstRead, '\0');
    // Cut to the bytes really read, so that parse and the bounds check below never take the zero
    // fill for file content.
    head.resize(std::size_t(readAt(0, head.data(), head.size())));
    layout_ = dbf::parse(head.data(), head.size());
    int shown = 0;
    for (std::uint32_t i = 0; i < layout_.records && shown < kScreenRows; ++i) {
      const std::int64_t at = layout_.recordOffset(i);
      if (at + layout_.recordLength > std::int64_t(head.size())) break;  // a screen of very long records
      if (head[std::size_t(at)] == '*') continue;
      // The record's physical index, with deleted ones counted in, as deleteCurrent() needs it; if
      // no record is live, first_ does not change.
      if (!shown) first_ = i;
      sink_ += std::uint8_t(head[std::size_t(at + layout_.nameOffset)]);
      ++shown;
    }
  }

  void settle() override { count_ = count(); }

  std::int64_t count() override {
    std::int64_t n = 0;
    // The comparison adds 1 for a live record and 0 for a deleted one.
    scan([&](const char* record) { n += record[0] != '*'; });
    return n;
  }

  std::int64_t search(const QString& text) override {
    const NameCondition condition = parseSearch(text);
    // Converted once, so the scan compares raw bytes with the file's own encoding.
    const QByteArray wanted = dbf::toCp1251(condition.value);
    const std::size_t length = std::size_t(wanted.size());
    const std::size_t width = std::size_t(layout_.nameWidth);
    std::int64_t n = 0;
    scan([&](const char* record) {
      const char* name = record + layout_.nameOffset;
      // Text longer than the field cannot match, and testing that first keeps memcmp inside the
      // field.
      if (record[0] == '*' || length > width || std::memcmp(name, wanted.data(), length) != 0) return;
      // An exact match is the text followed by nothing but padding.
      if (!condition.prefix)
        for (std::size_t i = length; i < width; ++i)
          if (name[i] != ' ') return;
      // Each match is counted, but only the first screen of them is read for display.
      if (n++ < kScreenRows) sink_ += std::uint8_t(name[0]);
    });
    return n;
  }

  std::int64_t moveLast() override {
    // The test keeps the unsigned subtraction from wrapping: with fewer records than a screen,
    // reading starts at 0.
    const std::uint32_t from = layout_.records > std::uint32_t(kScreenRows) ? layout_.records - kScreenRows : 0;
    std::string tail(std::size_t(layout_.recordLength) * (layout_.records - from), '\0');
    readAt(layout_.recordOffset(from), tail.data(), tail.size());
    for (std::size_t at = 0; at < tail.size(); at += std::size_t(layout_.recordLength))
      if (tail[at] != '*') sink_ += std::uint8_t(tail[at + std::size_t(layout_.nameOffset)]);
    return count_;
  }

  void add(const QString& name, const QString& phone) override {
    // The lock is taken before the header is read, so that another program using the same lock
    // cannot claim the same slot in between.
    lock();
    char fixed[32];
    readAt(0, fixed, sizeof fixed);
    const dbf::Layout now = dbf::parse(fixed, sizeof fixed, false);
    std::string bytes = dbf::record(layout_, dbf::toCp1251(name), dbf::toCp1251(phone)) + char(0x1A);
    // With 5 records the new one goes to index 5, over the old end mark, and brings a new mark
    // behind it. The count becomes 6 only afterwards, so a reader going by the header does not
    // reach a record that is not there yet.
    writeAt(layout_.recordOffset(now.records), bytes.data(), bytes.size());
    const std::uint32_t n = now.records + 1;
    const char count[4] = {char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24 & 0xFF)};
    writeAt(4, count, 4);
    // Synced while the lock is held, so the next writer starts from data already on disk.
    sync();
    unlock();
  }

  void deleteCurrent() override {
    lock();
    // Deleting sets the flag in byte 0; the record stays in place and the header's count does not
    // change.
    writeAt(layout_.recordOffset(first_), "*", 1);
    sync();
    unlock();
  }

  // By hand: the file read front to back, each record's NAME searched for
  // the bytes of every word as typed (cp1251, letter case as it stands),
  // or its TEL's digits for the number's, until a screen of rows.
  std::int64_t find(const QString& text) override {
    const bool names = text.contains(QRegularExpression(QStringLiteral("\\p{L}")));
    std::vector<std::string> words;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) words.push_back(dbf::toCp1251(word).toStdString());
    const std::string digits = text.toStdString();
    int shown = 0;
    scan([&](const char* record) {
      if (record[0] == '*') return true;
      if (names) {
        const std::string_view name(record + layout_.nameOffset, std::size_t(layout_.nameWidth));
        for (const std::string& word : words)
          if (name.find(word) == std::string_view::npos) return true;
      } else {
        char own[256];
        std::size_t n = 0;
        for (int i = 0; i < layout_.telWidth; ++i) {
          const char c = record[layout_.telOffset + i];
          if (c >= '0' && c <= '9') own[n++] = c;
        }
        if (std::string_view(own, n).find(digits) == std::string_view::npos) return true;
      }
      sink_ += std::uint8_t(record[layout_.nameOffset]);
      return ++shown < kScreenRows;
    });
    return -1;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("dbf ") + what + ": " + std::strerror(errno));
  }

  // Returns the number of bytes read, which is less than `size` near the end of the file.
  std::int64_t readAt(std::int64_t offset, char* buffer, std::size_t size) {
    const ssize_t n = ::pread(fd_, buffer, size, offset);
    if (n < 0) fail("read");
    return n;
  }

  void writeAt(std::int64_t offset, const char* data, std::size_t size) {
    // A partial write counts as a failure too.
    if (::pwrite(fd_, data, size, offset) != ssize_t(size)) fail("write");
  }

  void sync() {
    if (::fsync(fd_) != 0) fail("fsync");
  }

  void setLock(short type) {
    // Zeroed, so l_start and l_len are 0, which with SEEK_SET covers the whole file however far it
    // grows.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // F_SETLKW waits until the other holder lets go.
    if (::fcntl(fd_, F_SETLKW, &lock) != 0) fail("lock");
  }
  void lock() { setLock(F_WRLCK); }
  void unlock() { setLock(F_UNLCK); }

  // Every record, front to back, in plain reads of a buffer's worth.
  template <typename Visit>
  void scan(Visit visit) {
    char fixed[32];
    readAt(0, fixed, sizeof fixed);
    const std::uint32_t records = dbf::parse(fixed, sizeof fixed, false).records;
    const std::size_t length = std::size_t(layout_.recordLength);
    const std::uint32_t perRead = std::uint32_t(std::max<std::size_t>(1, kScanBuffer / length));
    buffer_.resize(perRead * length);
    for (std::uint32_t first = 0; first < records; first += perRead) {
      const std::uint32_t count = std::min(perRead, records - first);
      if (readAt(layout_.recordOffset(first), buffer_.data(), count * length) != std::int64_t(count * length))
        throw std::runtime_error("dbf: short file");
      for (std::uint32_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<decltype(visit(buffer_.data())), bool>) {
          if (!visit(buffer_.data() + i * length)) return;
        } else {
          visit(buffer_.data() + i * length);
        }
      }
    }
  }

  std::string path_;
  int fd_ = -1;
  dbf::Layout layout_;
  std::string buffer_;
  std::uint32_t first_ = 0;
  std::int64_t count_ = 0;
  std::size_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Variant> makeRawXbase(const Target& target) { return std::make_unique<RawXbase>(target); }

}  // namespace bench
