// The engine's drivers, one instance each for the life of the process.
#include "dbengine/Driver.h"
#include "dbengine/postgres/PostgresDriver.h"
#include "dbengine/sqlite/SqliteDriver.h"
#include "dbengine/xbase/XbaseDriver.h"

#include <vector>

namespace dbengine {

namespace {

const std::vector<std::unique_ptr<Driver>>& drivers() {
  static const auto all = [] {
    std::vector<std::unique_ptr<Driver>> list;
    list.push_back(makeSqliteDriver());
    list.push_back(makePostgresDriver());
    list.push_back(makeXbaseDriver());
    return list;
  }();
  return all;
}

}  // namespace

Driver* findDriver(const QString& name) {
  for (const auto& driver : drivers())
    if (driver->name().compare(name, Qt::CaseInsensitive) == 0) return driver.get();
  return nullptr;
}

}  // namespace dbengine
