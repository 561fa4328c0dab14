// A grid column as stored with a design: the field it shows, its title and
// its width in pixels.
#pragma once

#include <QList>
#include <QString>

struct GridColumn {
  QString FieldName;
  QString Title;
  int Width = 64;

  bool operator==(const GridColumn&) const = default;
};

using GridColumns = QList<GridColumn>;
