// A contact store for widget tests: a fresh folder with an engine
// configuration whose alias "dbf" is an SQLite file holding the contact
// table "tab1". A table the test makes opens it through opener(); the
// window's own Table1 finds it through DBENGINE_CONFIG (EngineConfiguration).
#pragma once

#include "dataset/StoreOpener.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

class ContactStore {
 public:
  // `rows`: name and phone each, stored in this order. With `refused` or
  // `phoneConstraint`, the table is made by hand: the store refuses every
  // name in `refused`, and TEL carries the constraint (e.g. "UNIQUE").
  explicit ContactStore(const QList<QStringList>& rows = {}, const QStringList& refused = {},
                        const QString& phoneConstraint = {});
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  QString dir() const { return dir_.path(); }
  QString configPath() const;
  // Opens this store's tables, whatever DBENGINE_CONFIG says.
  dataset::StoreOpener opener() const;

  // Stores more rows at once.
  void add(const QList<QStringList>& rows);
  // `count` rows "n000000".. with phones "tel<i>".
  void addNumbered(int count);
  // Deletes the stored rows named `name`, as another program would.
  void remove(const QString& name);
  // Every stored row, name and phone each, in natural order, read afresh.
  QList<QStringList> rows() const;

 private:
  QTemporaryDir dir_;
};

// DBENGINE_CONFIG names `configPath` while this lives, then what it named
// before.
class EngineConfiguration {
 public:
  explicit EngineConfiguration(const QString& configPath);
  ~EngineConfiguration();
  EngineConfiguration(const EngineConfiguration&) = delete;
  EngineConfiguration& operator=(const EngineConfiguration&) = delete;

 private:
  QByteArray previous_;
};
