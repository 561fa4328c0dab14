#include "StoreKinds.h"

namespace testsupport {

const std::vector<StoreKind>& storeKinds() {
  static const std::vector<StoreKind> kinds = {
      sqliteKind(),
  };
  return kinds;
}

}  // namespace testsupport
