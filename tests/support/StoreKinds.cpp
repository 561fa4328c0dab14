#include "StoreKinds.h"

namespace testsupport {

const std::vector<StoreKind>& storeKinds() {
  static const std::vector<StoreKind> kinds = {
      sqliteKind(),
      postgresKind(),
  };
  return kinds;
}

}  // namespace testsupport
