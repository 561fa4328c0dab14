// Reading the engine's configuration file.
#pragma once

#include "dbengine/Alias.h"

#include <QList>
#include <QString>

namespace dbengine {

// Parses INI text: "[name]" section headers, "key = value" lines, blank
// lines and comments. A line whose first character is ';' or '#' is a
// comment, and so is the rest of a line from a ';' or '#' that follows
// whitespace ("codepage = cp866   ; for old files"); a ';' or '#' after
// anything else is part of the value ("path = /data/a;b"). A value in double
// quotes is taken as written between them, comment marks and surrounding
// spaces included, with a quote inside written twice
// (`path = " a ; b "`); only a comment may follow it. Keys are matched
// ignoring case and stored in lower case; unquoted values are trimmed.
// Throws EngineError, naming `fileName` and the line, for a line that is
// none of these, a key outside a section, a repeated section or key, a
// quoted value without its closing quote or with text after it, or a
// section without a `driver` key.
QList<Alias> parseAliasFile(const QByteArray& text, const QString& fileName);

// The text to write after "key = " so that parseAliasFile reads `value`
// back: `value` itself, or in quotes when it begins or ends with whitespace,
// begins with a quote or a comment mark, or holds a comment mark after
// whitespace. `value` holds no line break.
QString aliasFileValue(const QString& value);

// Reads and parses the file; throws EngineError when it is missing or
// unreadable.
QList<Alias> readAliasFile(const QString& fileName);

}  // namespace dbengine
