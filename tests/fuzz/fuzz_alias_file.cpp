// Feeds arbitrary bytes to the engine's configuration-file parser. A file
// either parses into well-formed aliases or fails with the engine's message
// naming the file and the line; anything else (another exception, a crash,
// a sanitizer report) is a fault.
#include "dbengine/AliasFile.h"
#include "dbengine/Error.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {

const QString kFile = QStringLiteral("/etc/dbengine/aliases.ini");

void require(bool condition) {
  if (!condition) std::abort();
}

void checkAlias(const dbengine::Alias& alias) {
  require(!alias.name.isEmpty());
  require(!alias.driver.isEmpty());
  require(alias.configFile == kFile);
  require(alias.line >= 1);
  for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it) {
    require(it.key() == it.key().toLower());
    require(it.key() != QLatin1String("driver"));
    require(it.value() == it.value().trimmed());
    // A relative path resolves inside the file's folder or above it, never
    // to an empty text.
    require(!alias.path(it.key()).isEmpty() || it.value().isEmpty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    const QList<dbengine::Alias> aliases = dbengine::parseAliasFile(text, kFile);
    for (int i = 0; i < aliases.size(); ++i) {
      checkAlias(aliases[i]);
      for (int j = 0; j < i; ++j)
        require(aliases[i].name.compare(aliases[j].name, Qt::CaseInsensitive) != 0);
    }
  } catch (const dbengine::EngineError& e) {
    require(e.message().startsWith(QStringLiteral("Configuration file ") + kFile + QStringLiteral(", line ")));
  }
  return 0;
}
