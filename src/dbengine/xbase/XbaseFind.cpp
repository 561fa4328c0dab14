// The find of a .dbf table: a scan of the file's records on their bytes.
//
// A .dbf file has no place for an index that other programs would keep,
// so every find reads the whole file, and costs about what reading it
// costs. Names are compared on their bytes in the file's code page through
// a table of each byte's folded byte, without decoding: a block of records
// is searched at once, 32 bytes at a time, for the places where a lead of
// the query stands (the two characters of its words, in all their forms,
// that are rarest in the file's first records), and only the records
// holding such a place are folded and checked whole. Numbers' digits are
// taken from their bytes. Only the rows that pass are decoded.
//
// A large file is read by a few threads at once, each taking the next
// block; the rows go to the caller's `take` on the calling thread, in file
// order, and the readers stay a few blocks ahead of it at most.
//
// A code page in which a letter's folded form is missing cannot be folded
// byte for byte: there the rows come from TableStore's decoding scan.
#include "dbengine/Error.h"
#include "dbengine/xbase/XbaseTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace dbengine::xbase {

namespace {

constexpr qint64 kBlockBytes = 1024 * 1024;
// Files of fewer blocks are read on the calling thread alone: starting
// threads would cost more than they save.
constexpr qint64 kBlocksForThreads = 16;
constexpr unsigned kMostReaders = 4;
// How many blocks the readers may read beyond the one the caller takes.
constexpr qint64 kBlocksAhead = 16;
// The first records' bytes that choose the lead.
constexpr qint64 kSampleBytes = 64 * 1024;

// Sixteen bytes compared at once (the compiler's vector types, which every
// processor it targets has in some width).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const char* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

Bytes16 splat16(unsigned char b) {
  Bytes16 v;
  for (int i = 0; i < 16; ++i) v[i] = b;
  return v;
}

bool anySet(Bytes16 v) {
  quint64 halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// What a find looks for, in the bytes of one table's code page.
class ByteFind {
 public:
  // Nothing when the page cannot be folded byte for byte, or a field is not
  // stored as text.
  static std::optional<ByteFind> make(const FindQuery& query, const RecordCodec& codec) {
    ByteFind find;
    find.query_ = &query;
    const CodePage& page = codec.page();
    for (int b = 0; b < 256; ++b) {
      const char c = char(b);
      const QChar decoded = page.decode(&c, 1).at(0);
      const char16_t folded = foldForFind(decoded.unicode());
      find.fold_[b] = char(b);
      if (folded == decoded.unicode()) continue;
      const CodePage::Encoded encoded = page.encode(QStringView(&folded, 1));
      if (!encoded.ok()) return std::nullopt;
      find.fold_[b] = encoded.bytes.at(0);
    }
    if (query.findsNames()) {
      const FieldDescriptor& name = codec.descriptor(query.nameField);
      if (name.type != 'C') return std::nullopt;
      find.nameOffset_ = name.offset;
      find.nameLength_ = name.length;
      for (const QString& word : query.words) {
        const CodePage::Encoded encoded = page.encode(word);
        // A character the page cannot hold is in none of its names.
        if (!encoded.ok()) {
          find.words_.clear();
          break;
        }
        find.words_.push_back(encoded.bytes.toStdString());
      }
    }
    if (query.findsNumbers()) {
      const FieldDescriptor& number = codec.descriptor(query.numberField);
      if (number.type != 'C' && number.type != 'N') return std::nullopt;
      find.numberOffset_ = number.offset;
      find.numberLength_ = number.length;
      find.digits_ = query.digits.toStdString();
    }
    return find;
  }

  // Picks the lead: of every two characters that stand together in a word
  // (or a word's one), those the names of the `n` records of `sample` hold
  // least often.
  void chooseLead(const char* sample, qint64 n, qint64 length) {
    if (words_.empty()) return;
    std::string best;
    qint64 bestCount = -1;
    for (const std::string& word : words_) {
      for (std::size_t k = 0; k + 2 <= std::max<std::size_t>(word.size(), 2); ++k) {
        const std::string lead = word.size() == 1 ? word : word.substr(k, 2);
        qint64 count = 0;
        for (qint64 i = 0; i < n; ++i) {
          const char* field = sample + i * length + nameOffset_;
          for (int p = 0; p + int(lead.size()) <= nameLength_; ++p)
            count += fold_[static_cast<unsigned char>(field[p])] == lead[0] &&
                     (lead.size() == 1 || fold_[static_cast<unsigned char>(field[p + 1])] == lead[1]);
        }
        // A pair outweighs a single character, which most names hold.
        if (lead.size() == 1) count += n * nameLength_;
        if (bestCount < 0 || count < bestCount) {
          bestCount = count;
          best = lead;
        }
      }
    }
    single_ = best.size() == 1;
    for (int k = 0; k < 2; ++k) {
      const char target = best[single_ ? 0 : k];
      std::vector<unsigned char> forms;
      for (int b = 0; b < 256; ++b)
        if (fold_[b] == target) forms.push_back(static_cast<unsigned char>(b));
      if (forms.size() > kForms) forms.resize(kForms);  // a form more than any page known here has
      for (std::size_t i = 0; i < kForms; ++i) {
        lead_[k][i] = forms[i % forms.size()];
        leadSplat_[k][i] = splat16(lead_[k][i]);
      }
      twoForms_ = twoForms_ && forms.size() <= 2;
    }
  }

  // Appends to `found` the index of each live record of the `n` of
  // `length` bytes at `block` that passes, in order.
  void scan(const char* block, qint64 n, qint64 length, std::vector<qint64>& found) const {
    if (query_->findsNumbers()) {
      // Every record is looked at for its digits, its name too when asked.
      for (qint64 i = 0; i < n; ++i) {
        const char* record = block + i * length;
        if (record[0] != kDeletedFlag && (numberPasses(record) || namePasses(record))) found.push_back(i);
      }
      return;
    }
    if (words_.empty()) return;
    // A record holding the lead somewhere is checked whole, once.
    const qint64 size = n * length;
    qint64 checked = -1;
    const auto hit = [&](qint64 p) {
      if (p / length <= checked || !leadHere(block + p)) return;
      checked = p / length;
      const char* record = block + checked * length;
      if (record[0] != kDeletedFlag && namePasses(record)) found.push_back(checked);
    };
    qint64 at = 0;
    for (; at + 32 + 1 <= size; at += 32) {
      if (!anySet(leadAt(block + at) | leadAt(block + at + 16))) continue;
      for (qint64 p = at; p < at + 32; ++p) hit(p);
    }
    for (; at + 2 <= size; ++at) hit(at);
  }

 private:
  static constexpr std::size_t kForms = 4;

  // Lanes where the lead stands, of the 16 places from `at`. A character
  // has two forms, or four ("е", "Е", "ё", "Ё"): the lists hold four, filled
  // up with repeats, and the last two are compared only when needed.
  Bytes16 leadAt(const char* at) const {
    const Bytes16 first = load16(at), second = load16(at + 1);
    Bytes16 a = (first == leadSplat_[0][0]) | (first == leadSplat_[0][1]);
    Bytes16 b = (second == leadSplat_[1][0]) | (second == leadSplat_[1][1]);
    if (!twoForms_) {
      a |= (first == leadSplat_[0][2]) | (first == leadSplat_[0][3]);
      b |= (second == leadSplat_[1][2]) | (second == leadSplat_[1][3]);
    }
    return single_ ? a : (a & b);
  }

  bool leadHere(const char* at) const {
    const auto is = [&](int k, unsigned char c) {
      return std::find(lead_[k], lead_[k] + kForms, c) != lead_[k] + kForms;
    };
    return is(0, static_cast<unsigned char>(at[0])) && (single_ || is(1, static_cast<unsigned char>(at[1])));
  }

  bool namePasses(const char* record) const {
    if (words_.empty()) return false;
    char folded[256];
    const char* field = record + nameOffset_;
    for (int i = 0; i < nameLength_; ++i) folded[i] = fold_[static_cast<unsigned char>(field[i])];
    const std::string_view text(folded, std::size_t(nameLength_));
    for (const std::string& word : words_)
      if (text.find(word) == std::string_view::npos) return false;
    return true;
  }

  bool numberPasses(const char* record) const {
    char digits[256];
    int n = 0;
    const char* field = record + numberOffset_;
    for (int i = 0; i < numberLength_; ++i) {
      digits[n] = field[i];
      n += field[i] >= '0' && field[i] <= '9';
    }
    return std::string_view(digits, std::size_t(n)).find(digits_) != std::string_view::npos;
  }

  const FindQuery* query_ = nullptr;
  std::array<char, 256> fold_{};
  std::vector<std::string> words_;  // folded, in the page; none when one cannot be in any name
  unsigned char lead_[2][kForms] = {};
  Bytes16 leadSplat_[2][kForms] = {};
  bool twoForms_ = true;
  bool single_ = false;
  int nameOffset_ = 0, nameLength_ = 0;
  int numberOffset_ = 0, numberLength_ = 0;
  std::string digits_;
};

// The records of one block that passed, as read.
struct BlockFound {
  bool ready = false;
  std::vector<qint64> records;  // indexes in the block
  QByteArray bytes;             // the block, when a record passed
  std::exception_ptr error;
};

}  // namespace

FindIndexInfo XbaseTable::findIndex() {
  FindIndexInfo info;
  info.why = QStringLiteral("a .dbf file has no place for one: every find reads the whole file");
  return info;
}

void XbaseTable::find(const FindQuery& query, const RowTaker& take) {
  if (!query.findsNames() && !query.findsNumbers()) return;
  std::optional<ByteFind> bytes = ByteFind::make(query, *codec_);
  if (!bytes) {
    TableStore::find(query, take);
    return;
  }
  interrupted_ = false;
  const qint64 count = recordCount();
  const qint64 length = header_.counts.recordLength;
  const qint64 perBlock = std::max<qint64>(1, kBlockBytes / length);
  const qint64 blocks = (count + perBlock - 1) / perBlock;
  const auto readBlock = [&](qint64 block, QByteArray& buffer) {
    const qint64 start = 1 + block * perBlock;
    const qint64 n = std::min(perBlock, count - start + 1);
    buffer.resize(n * length);
    if (file_->readAt(header_.recordOffset(start), buffer.data(), buffer.size()) != buffer.size())
      fail(QStringLiteral("%1 ends in the middle of its records").arg(file_->path()));
    return n;
  };
  {
    QByteArray sample;
    const qint64 n = count == 0 ? 0 : std::min(readBlock(0, sample), std::max<qint64>(1, kSampleBytes / length));
    bytes->chooseLead(sample.constData(), n, length);
  }
  const auto takeFound = [&](qint64 block, const QByteArray& buffer, const std::vector<qint64>& records) {
    for (const qint64 i : records) {
      Row row = makeRow(1 + block * perBlock + i, buffer.constData() + i * length);
      if (query.matches(row.values) && !take(std::move(row))) return false;
    }
    return true;
  };

  const unsigned readers = std::min(kMostReaders, std::max(1u, std::thread::hardware_concurrency()));
  if (blocks < kBlocksForThreads || readers < 2) {
    QByteArray buffer;
    std::vector<qint64> records;
    for (qint64 block = 0; block < blocks; ++block) {
      if (interrupted_) fail(QStringLiteral("The read of %1 was interrupted").arg(file_->path()));
      const qint64 n = readBlock(block, buffer);
      records.clear();
      bytes->scan(buffer.constData(), n, length, records);
      if (!takeFound(block, buffer, records)) return;
    }
    return;
  }

  std::vector<BlockFound> found(static_cast<std::size_t>(blocks));
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<qint64> next{0};
  qint64 taking = 0;  // the block the caller takes now, under mutex
  bool stop = false;  // under mutex
  const auto read = [&] {
    QByteArray buffer;
    std::vector<qint64> records;
    for (;;) {
      const qint64 block = next.fetch_add(1);
      if (block >= blocks) return;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || block < taking + kBlocksAhead; });
        if (stop) return;
      }
      BlockFound result;
      try {
        if (interrupted_) fail(QStringLiteral("The read of %1 was interrupted").arg(file_->path()));
        const qint64 n = readBlock(block, buffer);
        records.clear();
        bytes->scan(buffer.constData(), n, length, records);
        result.records = records;
        if (!records.empty()) result.bytes = buffer;
      } catch (...) {
        result.error = std::current_exception();
      }
      result.ready = true;
      {
        const std::lock_guard lock(mutex);
        found[static_cast<std::size_t>(block)] = std::move(result);
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  const auto stopReaders = [&] {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  };
  for (unsigned i = 0; i < readers; ++i) threads.emplace_back(read);
  try {
    for (qint64 block = 0; block < blocks; ++block) {
      BlockFound result;
      {
        std::unique_lock lock(mutex);
        taking = block;
        changed.notify_all();
        changed.wait(lock, [&] { return found[static_cast<std::size_t>(block)].ready; });
        result = std::move(found[static_cast<std::size_t>(block)]);
      }
      if (result.error) std::rethrow_exception(result.error);
      if (!takeFound(block, result.bytes, result.records)) break;
    }
  } catch (...) {
    stopReaders();
    throw;
  }
  stopReaders();
}

}  // namespace dbengine::xbase
