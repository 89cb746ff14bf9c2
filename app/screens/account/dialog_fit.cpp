#include "screens/account/dialog_fit.h"

#include <QLayout>
#include <algorithm>

namespace quorvex {

void fitDialogCard(QWidget* card, int preferredWidth) {
  QWidget* host = card->parentWidget();
  int width = preferredWidth;
  if (host && host->width() > 0) width = std::min(width, host->width() - 32);
  width = std::max(width, 240);
  // The layout caches its height for a width, and wrapped labels answer
  // their height only once styled.
  for (QWidget* child : card->findChildren<QWidget*>()) child->ensurePolished();
  if (card->layout()) card->layout()->invalidate();
  int height = card->layout() ? card->layout()->totalHeightForWidth(width) : card->sizeHint().height();
  if (host && host->height() > 0) height = std::min(height, host->height() - 32);
  card->setFixedSize(width, std::max(height, 0));
  if (host) card->move((host->width() - width) / 2, (host->height() - card->height()) / 2);
}

}  // namespace quorvex
