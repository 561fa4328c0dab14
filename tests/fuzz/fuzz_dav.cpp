// Feeds arbitrary bytes to what phonebook-dav reads from clients: request
// bodies (PROPFIND, REPORT, PROPPATCH), paths and hrefs, vCards of a PUT
// (read, stored and written out again in both versions), and the desk
// phones' query. Each either gives what it reads or refuses it; none may
// crash, hang or give a path that reaches outside its resource.
//
// The first byte picks the reader; the rest is its input.
#include "servers/dav/CardText.h"
#include "servers/dav/DavXml.h"
#include "servers/dav/Directory.h"
#include "servers/dav/Href.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void readCard(const QByteArray& bytes) {
  const dav::ParsedCard parsed = dav::parseCard(bytes, 100, 40);
  if (!parsed.error.isEmpty()) return;
  require(!parsed.write.name.isEmpty() && parsed.write.name.size() <= 100);
  dbengine::StoredCard card;
  card.name = parsed.write.name;
  card.phones = parsed.write.phones;
  card.uid = parsed.write.uid;
  card.vcard = parsed.write.vcard;
  card.written = parsed.write.written;
  // As written, then as if the table had changed under it.
  dav::renderCard(card, dav::CardVersion::V30);
  dav::renderCard(card, dav::CardVersion::V40);
  card.phones.append(QStringLiteral("+7 900 000-00-00"));
  card.name += QStringLiteral(" Новый");
  const QByteArray changed = dav::renderCard(card, dav::CardVersion::V30);
  dav::cardSubset(changed, {QStringLiteral("UID"), QStringLiteral("TEL")});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  QString error;
  switch (data[0] % 4) {
    case 0: {
      static const QByteArray methods[] = {"PROPFIND", "REPORT", "PROPPATCH"};
      dav::parseDavBody(methods[(data[0] / 4) % 3], input, &error);
      break;
    }
    case 1:
      if (const std::optional<dav::Target> target = dav::parseTarget(input)) {
        require(!target->card.contains('/') && target->card != ".." && !target->book.contains(u'/'));
      }
      break;
    case 2:
      readCard(input);
      break;
    case 3:
      dav::parseDirectoryQuery(input, &error);
      break;
  }
  return 0;
}
