// Appends rows to a .dbf table through the xbase driver, for the test of
// two programs appending at once:
//   xbase_append_helper FOLDER TAG COUNT
// stores COUNT rows named TAG-0 .. TAG-<COUNT-1>, one durable write each.
#include "dbengine/Error.h"
#include "dbengine/xbase/XbaseDriver.h"

#include <QBitArray>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: %s FOLDER TAG COUNT\n", argv[0]);
    return 2;
  }
  dbengine::Alias alias;
  alias.name = QStringLiteral("dbf");
  alias.driver = QStringLiteral("xbase");
  alias.keys.insert(QStringLiteral("path"), args[1]);
  try {
    auto table = dbengine::makeXbaseDriver()->openTable(alias, QStringLiteral("tab1"));
    QBitArray assigned(int(table->fields().size()));
    assigned.setBit(0);
    QList<QVariant> values(table->fields().size());
    for (int i = 0, n = args[3].toInt(); i < n; ++i) {
      values[0] = QStringLiteral("%1-%2").arg(args[2]).arg(i);
      table->insert(values, assigned);
    }
  } catch (const dbengine::EngineError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
