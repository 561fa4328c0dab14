// Prefix searches as key ranges, so that an index on the field answers them.
#pragma once

#include <QString>
#include <optional>

namespace dbengine::sql {

// The least text that is greater, in code point order, than every text
// beginning with `prefix`: the prefix with its last code point raised by one
// (a trailing U+10FFFF is dropped first; surrogate code points are skipped).
// Nothing when no text is greater (an empty prefix, or one of U+10FFFF only).
//
// Texts beginning with `prefix` are then exactly those t with
// prefix <= t < bound, compared byte by byte in UTF-8.
std::optional<QString> prefixUpperBound(const QString& prefix);

}  // namespace dbengine::sql
