// A contact store for widget tests: a fresh folder with an engine
// configuration whose alias "dbf" is an SQLite file holding the contact
// table "tab1", named by DBENGINE_CONFIG while the store lives.
#pragma once

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

class ContactStore {
 public:
  // `rows`: name and phone each, stored in this order. With `refused`, the
  // table is made by hand and the store refuses every name in it.
  explicit ContactStore(const QList<QStringList>& rows = {}, const QStringList& refused = {});
  ~ContactStore();
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  QString dir() const { return dir_.path(); }
  QString configPath() const;

  // Stores more rows at once.
  void add(const QList<QStringList>& rows);
  // `count` rows "n000000".. with phones "tel<i>".
  void addNumbered(int count);
  // Every stored row, name and phone each, in natural order, read afresh.
  QList<QStringList> rows() const;

 private:
  QTemporaryDir dir_;
  QByteArray previousConfig_;
};
