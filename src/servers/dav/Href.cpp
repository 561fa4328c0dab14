/*
 * Splits a path into decoded segments, matches them against the server's fixed layout, and builds
 * the same paths for answers. parseTarget() gives nothing for a malformed path, but a Target of
 * kind Unknown for a well-formed one that names no resource, so callers can tell the two apart.
 * The path functions encode names with encodeSegment(), and decodeSegment() turns the result back
 * into the same bytes for every name it accepts.
 */
#include "servers/dav/Href.h"

#include <QList>
#include <QStringDecoder>

namespace dav {

namespace {

constexpr qsizetype kMaxPath = 2048;
constexpr qsizetype kMaxSegment = 255;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<QByteArray> decodeSegment(QByteArrayView encoded) {
  QByteArray out;
  for (qsizetype i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Two digits must follow: %41 gives 4 * 16 + 1 = 65, the letter A, and a path ending in %4
      // is refused.
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = hex(encoded[i + 1]);
      const int low = hex(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = char(high * 16 + low);
      i += 2;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Tested on the decoded byte, so %2F is refused, while %252F decodes once to the plain text
    // %2F and passes.
    if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') return std::nullopt;
    out += c;
  }
  if (out.isEmpty() || out == "." || out == ".." || out.size() > kMaxSegment) return std::nullopt;
  // The decoder does its work when the result is converted to QString, so text must be made before
  // hasError() is asked. Stateless makes a sequence cut off at the end an error.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(out);
  if (utf8.hasError()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Target> parseTarget(QByteArrayView path) {
  if (path.size() > kMaxPath) return std::nullopt;
  // An absolute URL: scheme://authority/path.
  if (const qsizetype scheme = path.indexOf("://"); scheme > 0 && !path.first(scheme).contains('/')) {
    const qsizetype slash = path.indexOf('/', scheme + 3);
    path = slash < 0 ? QByteArrayView("/") : path.sliced(slash);
  }
  if (path.isEmpty() || path[0] != '/') return std::nullopt;
  if (path.contains('?') || path.contains('#')) return std::nullopt;
  Target target;
  target.trailingSlash = path.endsWith('/');
  QList<QByteArray> segments;
  QByteArrayView rest = path.sliced(1);
  // A slash at the end leaves rest empty and ends the loop; two slashes in a row give an empty
  // segment, which decodeSegment() refuses.
  while (!rest.isEmpty()) {
    const qsizetype slash = rest.indexOf('/');
    const QByteArrayView encoded = slash < 0 ? rest : rest.first(slash);
    const std::optional<QByteArray> segment = decodeSegment(encoded);
    if (!segment) return std::nullopt;
    segments << *segment;
    rest = slash < 0 ? QByteArrayView() : rest.sliced(slash + 1);
  }
  using Kind = Target::Kind;
  const auto is = [&](qsizetype i, const char* word) { return segments.size() > i && segments[i] == word; };
  if (segments.isEmpty()) {
    target.kind = Kind::Root;
  } else if (segments.size() == 2 && is(0, ".well-known") && is(1, "carddav")) {
    target.kind = Kind::WellKnown;
  } else if (segments.size() == 2 && is(0, "principals")) {
    target.kind = Kind::Principal;
    target.user = QString::fromUtf8(segments[1]);
  } else if (segments.size() == 1 && is(0, "books")) {
    target.kind = Kind::Home;
  } else if (segments.size() == 2 && is(0, "books")) {
    target.kind = Kind::Book;
    target.book = QString::fromUtf8(segments[1]);
  } else if (segments.size() == 3 && is(0, "books") && !target.trailingSlash) {
    target.kind = Kind::Card;
    target.book = QString::fromUtf8(segments[1]);
    target.card = segments[2];
  } else if (segments.size() == 1 && is(0, "directory.xml") && !target.trailingSlash) {
    target.kind = Kind::Directory;
  }
  return target;
}

QByteArray encodeSegment(QByteArrayView bytes) {
  static const char digits[] = "0123456789ABCDEF";
  QByteArray out;
  for (const char c : bytes) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '@';
    if (plain) {
      out += c;
    } else {
      // Unsigned, since a negative char would index outside digits: the byte 0xC3 gives C and 3.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

// Collections end in a slash and cards do not, as parseTarget() takes no card with one.
QByteArray principalPath(const QString& user) { return "/principals/" + encodeSegment(user.toUtf8()) + '/'; }
QByteArray bookPath(const QString& book) { return "/books/" + encodeSegment(book.toUtf8()) + '/'; }
QByteArray cardPath(const QString& book, const QByteArray& card) { return bookPath(book) + encodeSegment(card); }

}  // namespace dav
