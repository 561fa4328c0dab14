// A grid column as stored with a design: the field it shows, its title and
// its width in pixels.
#pragma once

#include <QList>
#include <QString>

struct TColumn {
  QString FieldName;
  QString Title;
  int Width = 64;

  bool operator==(const TColumn&) const = default;
};

using TColumns = QList<TColumn>;
