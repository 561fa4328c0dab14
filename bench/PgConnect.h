// A libpq connection from an engine alias: its keys are libpq's connection
// keywords, as the engine's postgres driver reads them.
#pragma once

#include "dbengine/Alias.h"

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace bench {

inline PGconn* connectAlias(const dbengine::Alias& alias) {
  std::vector<std::string> storage;
  for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it) {
    storage.push_back(it.key().toStdString());
    storage.push_back(it.value().toStdString());
  }
  std::vector<const char*> keywords, values;
  for (std::size_t i = 0; i < storage.size(); i += 2) {
    keywords.push_back(storage[i].c_str());
    values.push_back(storage[i + 1].c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keywords.data(), values.data(), 0);
}

}  // namespace bench
