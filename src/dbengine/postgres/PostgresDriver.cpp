// Placeholder until the postgres driver is written.
#include "dbengine/postgres/PostgresDriver.h"
#include "dbengine/Error.h"

namespace dbengine {

namespace {

class PostgresDriver final : public Driver {
 public:
  QString name() const override { return QStringLiteral("postgres"); }
  std::unique_ptr<TableStore> openTable(const Alias& alias, const QString&) override {
    throw EngineError(QStringLiteral("Alias '%1': the postgres driver is not available in this build").arg(alias.name));
  }
  bool createContactTable(const Alias& alias, const QString&) override {
    throw EngineError(QStringLiteral("Alias '%1': the postgres driver is not available in this build").arg(alias.name));
  }
};

}  // namespace

std::unique_ptr<Driver> makePostgresDriver() { return std::make_unique<PostgresDriver>(); }

}  // namespace dbengine
