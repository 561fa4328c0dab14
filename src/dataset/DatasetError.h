// The table component's own failures: database errors whose message begins
// with the component's name, "Table1: Field 'x' not found".
#pragma once

#include "dbengine/Error.h"

#include <QString>

namespace dataset {

// `message` prefixed by "<owner>: ", or alone when the owner has no name.
[[noreturn]] void fail(const QString& owner, const QString& message);

}  // namespace dataset
