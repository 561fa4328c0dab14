// The "xbase" driver of the database engine.
#pragma once

#include "dbengine/Driver.h"

#include <memory>

namespace dbengine {

std::unique_ptr<Driver> makeXbaseDriver();

}  // namespace dbengine
