// Which phone book a window shows, as one short text: the same for every
// start that would open the same table of the same store, whichever
// configuration file names it and however its path is written, and
// another for any other. Starts from the menu use it to find the window
// already showing their phone book.
#pragma once

#include "dbengine/Alias.h"

#include <QString>

namespace instance {

// The store is the alias's driver and its keys, with the path (a file or a
// folder) made absolute and its links resolved (its folder's, where it does
// not exist yet); the table
// is compared ignoring letter case, as the engine finds it. Lower-case hex
// digits only, so that it may name a file.
QString phoneBookKey(const dbengine::Alias& alias, const QString& table);

}  // namespace instance
