// Feeds arbitrary bytes to the engine's configuration-file parser. A file
// either parses into well-formed aliases, which read back the same when
// written out again with aliasFileValue, or fails with the engine's message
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
    require(!it.value().contains(QLatin1Char('\n')));
    // A relative path resolves inside the file's folder or above it, never
    // to an empty text.
    require(!alias.path(it.key()).isEmpty() || it.value().isEmpty());
  }
}

// The aliases written back, values through aliasFileValue.
QByteArray written(const QList<dbengine::Alias>& aliases) {
  QString text;
  for (const dbengine::Alias& alias : aliases) {
    text += QStringLiteral("[%1]\ndriver = %2\n").arg(alias.name, dbengine::aliasFileValue(alias.driver));
    for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it)
      text += QStringLiteral("%1 = %2\n").arg(it.key(), dbengine::aliasFileValue(it.value()));
  }
  return text.toUtf8();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  QList<dbengine::Alias> aliases;
  try {
    aliases = dbengine::parseAliasFile(text, kFile);
  } catch (const dbengine::EngineError& e) {
    require(e.message().startsWith(QStringLiteral("Configuration file ") + kFile + QStringLiteral(", line ")));
    return 0;
  }
  for (int i = 0; i < aliases.size(); ++i) {
    checkAlias(aliases[i]);
    for (int j = 0; j < i; ++j) require(aliases[i].name.compare(aliases[j].name, Qt::CaseInsensitive) != 0);
  }
  // What the file says survives being written back (an exception here is a
  // fault as well).
  const QList<dbengine::Alias> again = dbengine::parseAliasFile(written(aliases), kFile);
  require(again.size() == aliases.size());
  for (int i = 0; i < aliases.size(); ++i)
    require(again[i].name == aliases[i].name && again[i].driver == aliases[i].driver &&
            again[i].keys == aliases[i].keys);
  return 0;
}
