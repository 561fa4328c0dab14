/*
 * Gives out functions that build a dbengine::Engine for each open and drop it afterwards, so no
 * engine is kept between calls.
 */
#include "dataset/StoreOpener.h"

#include "dbengine/Engine.h"

namespace dataset {

StoreOpener engineOpener() {
  return [](const QString& alias, const QString& table) { return dbengine::Engine().openTable(alias, table); };
}

StoreOpener engineOpener(const QString& configPath) {
  return [configPath](const QString& alias, const QString& table) {
    return dbengine::Engine(configPath).openTable(alias, table);
  };
}

}  // namespace dataset
