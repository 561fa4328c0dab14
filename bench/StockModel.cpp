// Qt's stock answer: a QSqlTableModel on the same table and filter, driven
// as a QTableView drives it. The view fetches more rows whenever the user
// scrolls past the last fetched one, so reaching the end (or knowing the
// count, on a driver that cannot report a query's size) means fetching until
// canFetchMore() is false.
#include "Screen.h"
#include "Variant.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QUuid>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

[[noreturn]] void fail(const QString& what, const QSqlError& error) {
  throw std::runtime_error((what + QStringLiteral(": ") + error.text()).toStdString());
}

class StockModel final : public Variant {
 public:
  // How one store is reached: the Qt driver, the connection's settings and
  // statements run first, the name column as a condition compares it
  // (exactly, through the name index), and the fields the store fills itself.
  struct Setup {
    QString driver;
    std::function<void(QSqlDatabase&)> configure;
    QStringList firstStatements;
    QString nameTerm = QStringLiteral("NAME");
    QStringList storeFilled;
  };

  StockModel(Setup setup, const Target& target)
      : connection_(QUuid::createUuid().toString()), setup_(std::move(setup)), table_(target.table) {}

  ~StockModel() override {
    model_.reset();
    {
      QSqlDatabase db = QSqlDatabase::database(connection_, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
  }

  void open() override {
    QSqlDatabase db = QSqlDatabase::addDatabase(setup_.driver, connection_);
    setup_.configure(db);
    if (!db.open()) fail(QStringLiteral("open"), db.lastError());
    for (const QString& statement : setup_.firstStatements) {
      QSqlQuery query(db);
      if (!query.exec(statement)) fail(statement, query.lastError());
    }
    model_.emplace(nullptr, db);
    model_->setEditStrategy(QSqlTableModel::OnManualSubmit);
    model_->setTable(table_);
    select();
  }

  std::int64_t count() override {
    fetchAll();
    return model_->rowCount();
  }

  std::int64_t search(const QString& text) override {
    const NameCondition condition = parseSearch(text);
    const QString& name = setup_.nameTerm;
    QString where = QStringLiteral("%1 = %2").arg(name, literal(condition.value));
    if (condition.prefix)
      where =
          QStringLiteral("%1 >= %2 AND %1 < %3").arg(name, literal(condition.value), literal(condition.upperBound()));
    model_->setFilter(where);
    select();
    fetchAll();
    sink_ += readScreen(*model_, 0);
    return model_->rowCount();
  }

  std::int64_t moveLast() override {
    fetchAll();
    sink_ += readScreen(*model_, model_->rowCount() - 1);
    return model_->rowCount();
  }

  void add(const QString& name, const QString& phone) override {
    QSqlRecord record = model_->record();
    record.setValue(QStringLiteral("NAME"), name);
    record.setValue(QStringLiteral("TEL"), phone);
    for (const QString& field : setup_.storeFilled) record.setGenerated(field, false);
    if (!model_->insertRecord(-1, record)) fail(QStringLiteral("insertRecord"), model_->lastError());
    submit();
  }

  // Not measured: the stock model has no way to learn of another program's
  // change but to select everything again.
  std::int64_t refresh() override { throw std::runtime_error("no refresh case for the stock model"); }

  void deleteCurrent() override {
    if (!model_->removeRow(0)) fail(QStringLiteral("removeRow"), model_->lastError());
    submit();
  }

 private:
  QString literal(const QString& value) const {
    QSqlField field(QStringLiteral("NAME"), QMetaType(QMetaType::QString));
    field.setValue(value);
    return model_->database().driver()->formatValue(field);
  }

  void select() {
    if (!model_->select()) fail(QStringLiteral("select"), model_->lastError());
    sink_ += readScreen(*model_, 0);
  }

  void submit() {
    if (!model_->submitAll()) fail(QStringLiteral("submitAll"), model_->lastError());
    sink_ += readScreen(*model_, 0);
  }

  void fetchAll() {
    while (model_->canFetchMore()) model_->fetchMore();
  }

  QString connection_;
  Setup setup_;
  QString table_;
  std::optional<QSqlTableModel> model_;
  std::size_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Variant> makeStockSqlite(const Target& target) {
  const QString path = target.alias.path(QStringLiteral("path"));
  StockModel::Setup setup;
  setup.driver = QStringLiteral("QSQLITE");
  setup.configure = [path](QSqlDatabase& db) {
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
  };
  setup.firstStatements = {QStringLiteral("PRAGMA synchronous=FULL")};
  return std::make_unique<StockModel>(std::move(setup), target);
}

std::unique_ptr<Variant> makeStockPostgres(const Target& target) {
  const dbengine::Alias alias = target.alias;
  StockModel::Setup setup;
  setup.driver = QStringLiteral("QPSQL");
  setup.configure = [alias](QSqlDatabase& db) {
    db.setHostName(alias.value(QStringLiteral("host")));
    db.setPort(alias.value(QStringLiteral("port")).toInt());
    db.setUserName(alias.value(QStringLiteral("user")));
    db.setDatabaseName(alias.value(QStringLiteral("dbname")));
  };
  setup.nameTerm = QStringLiteral("name COLLATE \"C\"");
  setup.storeFilled = {QStringLiteral("id")};
  return std::make_unique<StockModel>(std::move(setup), target);
}

}  // namespace bench
