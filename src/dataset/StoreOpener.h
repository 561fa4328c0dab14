// How a dataset::Table reaches its store: a function that opens table
// `table` of the alias `alias` and throws dbengine::EngineError when it
// cannot. The engine is the default; a test or a second connection for
// reads elsewhere opens the same store through the same function.
#pragma once

#include "dbengine/TableStore.h"

#include <QString>
#include <functional>
#include <memory>

namespace dataset {

using StoreOpener = std::function<std::unique_ptr<dbengine::TableStore>(const QString& alias, const QString& table)>;

// The engine with the configuration file it finds at each call (see
// dbengine::Engine), so an edit of that file counts at the next open.
StoreOpener engineOpener();
// The engine with the configuration file `configPath`.
StoreOpener engineOpener(const QString& configPath);

// Whether a server refused this process a connection for want of room
// lately (in the last kCrowdedMs): its background readers then let their
// connections go as soon as they are idle. Any thread.
inline constexpr int kCrowdedMs = 30000;
void noteServerFull();
bool serverFullLately();

// Opens through `opener`; a server that has no connection free now
// (dbengine::ServerFullError: other windows' background readers hold them
// for a moment) is asked again after growing pauses, for up to
// kRoomWaitAtOpenMs.
inline constexpr int kRoomWaitAtOpenMs = 10000;
std::unique_ptr<dbengine::TableStore> openWaitingForRoom(const StoreOpener& opener, const QString& alias,
                                                         const QString& table);

}  // namespace dataset
