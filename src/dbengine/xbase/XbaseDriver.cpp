// Placeholder until the xbase driver is written.
#include "dbengine/xbase/XbaseDriver.h"
#include "dbengine/Error.h"

namespace dbengine {

namespace {

class XbaseDriver final : public Driver {
 public:
  QString name() const override { return QStringLiteral("xbase"); }
  std::unique_ptr<TableStore> openTable(const Alias& alias, const QString&) override {
    throw EngineError(QStringLiteral("Alias '%1': the xbase driver is not available in this build").arg(alias.name));
  }
  bool createContactTable(const Alias& alias, const QString&) override {
    throw EngineError(QStringLiteral("Alias '%1': the xbase driver is not available in this build").arg(alias.name));
  }
};

}  // namespace

std::unique_ptr<Driver> makeXbaseDriver() { return std::make_unique<XbaseDriver>(); }

}  // namespace dbengine
