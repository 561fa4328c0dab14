/*
 * Writes a request as one line of compact JSON and reads it back, refusing the line when its
 * marker or file list is malformed.
 */
#include "instance/WindowRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace instance {

QByteArray WindowRequest::toLine() const {
  QJsonObject object;
  object.insert(QStringLiteral("raise"), true);
  object.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
  if (!startupId.isEmpty()) object.insert(QStringLiteral("startupId"), startupId);
  if (!activationToken.isEmpty()) object.insert(QStringLiteral("activationToken"), activationToken);
  // Compact JSON escapes line breaks inside strings, so this '\n' is the only one and Peer::read()
  // can cut there.
  return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<WindowRequest> WindowRequest::fromLine(const QByteArray& line) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // toBool() gives false for a missing or non-boolean value, so "raise":1 is refused too.
  if (!object.value(QStringLiteral("raise")).toBool()) return std::nullopt;
  const QJsonValue files = object.value(QStringLiteral("files"));
  // A missing list means no files; null is refused.
  if (!files.isUndefined() && !files.isArray()) return std::nullopt;
  WindowRequest request;
  for (const QJsonValue file : files.toArray()) {
    if (!file.isString()) return std::nullopt;
    request.files << file.toString();
  }
  // A missing or non-string token becomes empty, matching what toLine() leaves out.
  request.startupId = object.value(QStringLiteral("startupId")).toString();
  request.activationToken = object.value(QStringLiteral("activationToken")).toString();
  return request;
}

}  // namespace instance
