/*
 * Builds the list of kinds on the first call and returns that same list afterwards.
 */
#include "StoreKinds.h"

namespace testsupport {

const std::vector<StoreKind>& storeKinds() {
  static const std::vector<StoreKind> kinds = {
      sqliteKind(),
      postgresKind(),
      xbaseKind(),
  };
  return kinds;
}

}  // namespace testsupport
