// Placeholder until the sqlite driver is written.
#include "dbengine/sqlite/SqliteDriver.h"
#include "dbengine/Error.h"

namespace dbengine {

namespace {

class SqliteDriver final : public Driver {
 public:
  QString name() const override { return QStringLiteral("sqlite"); }
  std::unique_ptr<TableStore> openTable(const Alias& alias, const QString&) override {
    throw EngineError(QStringLiteral("Alias '%1': the sqlite driver is not available in this build").arg(alias.name));
  }
  bool createContactTable(const Alias& alias, const QString&) override {
    throw EngineError(QStringLiteral("Alias '%1': the sqlite driver is not available in this build").arg(alias.name));
  }
};

}  // namespace

std::unique_ptr<Driver> makeSqliteDriver() { return std::make_unique<SqliteDriver>(); }

}  // namespace dbengine
