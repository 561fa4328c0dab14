// An alias of the engine's configuration file: a named database, the driver
// that serves it and that driver's own keys.
#pragma once

#include <QMap>
#include <QString>

namespace dbengine {

struct Alias {
  QString name;
  QString driver;
  QMap<QString, QString> keys;  // every key of the section but `driver`, as written
  QString configFile;           // the file that defines it
  int line = 0;                 // the line of its section header

  // The key's value; empty when absent.
  QString value(const QString& key) const { return keys.value(key); }
  // The key's value as a path: a relative one resolves against the folder of
  // the configuration file. Empty when the key is absent.
  QString path(const QString& key) const;
  // Where the alias is defined, for messages: "/home/me/.config/dbengine/aliases.ini, line 3".
  QString definedAt() const;
  // The alias and where it is defined: "Alias 'dbf' (aliases.ini, line 3)".
  QString location() const;
};

}  // namespace dbengine
