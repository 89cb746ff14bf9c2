#pragma once
// The kit's icons, drawn from small SVG line drawings in the current colour.
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QImage>
#include <QList>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

namespace quorvex {

enum class IconName {
  search,
  close,
  arrowBack,
  moreVert,
  check,
  info,
  chevronRight,
  add,
  edit,
  remove,
  refresh,
  networkCheck,
  brokenImage,
  settings,
  copy,
  bolt,
  shield,
  globe,
  rule,
  help,
  gift,
  cart,
  warning,
  expandMore,
  expandLess,
  myLocation,
};

QPixmap iconPixmap(IconName name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon icon(IconName name, const QColor& color, int size = 24);

// The product's own pictures, shipped with the client: "mark" (the window's
// icon) and the tray's "status_1" (off), "status_2" (on), "status_3" (on,
// TUN). Each comes at the desktop's usual sizes, 16 to 256 pixels; a name
// the client does not ship gives a null icon.
QIcon brandIcon(const QString& name);
// The same pictures as images, safe to draw on a worker. Each name is drawn
// once per process and kept.
QList<QImage> brandIconImages(const QString& name);
// Whether the client ships the picture, without drawing it.
bool hasBrandIcon(const QString& name);
// Draws the pictures on a worker ahead of their first use.
QCoro::Task<> warmBrandIcons(QStringList names);
// Draws the picture on a worker and makes it every window's icon once drawn
// (windows already shown take it then); the first window does not wait.
QCoro::Task<> applyBrandWindowIcon(QString name);

}  // namespace quorvex
