// Errors raised by the database engine and by the data access layer above it.
//
// Every failure a user can meet is one of these. The message is the text
// the user reads, in full.
#pragma once

#include <QString>
#include <stdexcept>

namespace dbengine {

// A database error of the data access layer: "Table1: Field 'x' not found".
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const QString& message);

  // The message as the user reads it, whole: what() gives it as UTF-8,
  // which a NUL or a lone surrogate quoted in it would cut or spoil.
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// An error raised by the engine itself or by a store behind one of its
// drivers; the message carries the engine's or the store's own text.
class EngineError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// A write refused because the row is no longer as it was read: another
// program changed or deleted it since. Nothing was written.
class ConflictError : public EngineError {
 public:
  // `context` ("Alias 'dbf', table 'tab1'"), when given, begins the message.
  explicit ConflictError(const QString& context = {});

  static QString text() { return QStringLiteral("The row was changed or deleted by another user since it was read"); }
};

// An operation that gave up waiting for a lock another program holds on the
// store. Nothing was written; the same operation can be tried again later.
class BusyError : public EngineError {
 public:
  // `what` names what stays locked ("The table file /data/TAB1.DBF"); the
  // message goes on: "... stays locked by another program; try again later".
  explicit BusyError(const QString& what);
};

// A connection the server refused for want of a free one: as many are open
// as it takes (PostgreSQL's max_connections). Nothing was done; one may be
// free a moment later.
class ServerFullError : public EngineError {
 public:
  using EngineError::EngineError;
};

// A login that the store refused (a wrong password, an unknown user).
class LoginError : public EngineError {
 public:
  using EngineError::EngineError;
};

// A read or write that the store's access rights forbid to the login.
class AccessError : public EngineError {
 public:
  using EngineError::EngineError;
};

}  // namespace dbengine
