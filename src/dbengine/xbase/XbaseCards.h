// The xbase driver's cards (CardStore.h): a .dbf table served read-only.
// A .dbf file has no triggers and no room beside it that older programs
// would keep true, so nothing records its changes: every read gathers the
// file's rows afresh (memory grows with the number of people), a card's
// version is a hash of what it holds, its href a hash of its key, and
// changesSince() answers nothing, so that clients list the book instead.
// Its rights are reading only, which the server's privilege set tells the
// clients so that they offer no editing.
#pragma once

#include "dbengine/CardStore.h"
#include "dbengine/TableStore.h"

#include <memory>

namespace dbengine::xbase {

std::unique_ptr<CardStore> openCards(std::unique_ptr<TableStore> table);

}  // namespace dbengine::xbase
