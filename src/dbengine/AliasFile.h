// Reading the engine's configuration file.
#pragma once

#include "dbengine/Alias.h"

#include <QList>
#include <QString>

namespace dbengine {

// Parses INI text: "[name]" section headers, "key = value" lines, blank
// lines and comments starting with ';' or '#'. Keys are matched ignoring
// case and stored in lower case; values are trimmed. Throws EngineError,
// naming `fileName` and the line, for a line that is none of these, a key
// outside a section, a repeated section or key, or a section without a
// `driver` key.
QList<Alias> parseAliasFile(const QByteArray& text, const QString& fileName);

// Reads and parses the file; throws EngineError when it is missing or
// unreadable.
QList<Alias> readAliasFile(const QString& fileName);

}  // namespace dbengine
