/*
 * Shows the local network address held by the state as a small card with a header and one value
 * line. The constructor builds the widgets and subscribes to the address; every change runs
 * refresh, which switches between spinner, "No network" and the address. The full text is kept as
 * a property on the label, and valueText reads it from there.
 */
#include "screens/proxies/intranet_ip_tile.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/proxies/state_access.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/rotating_icon.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

IntranetIpTile::IntranetIpTile(StateContainer& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("intranetIpTile"));
  // A plain QWidget subclass paints its style sheet background only with this attribute.
  setAttribute(Qt::WA_StyledBackground);
  const ColorScheme& scheme = Theme::current().scheme();
  // The tile is itself the card (it paints its own address row).
  setStyleSheet(QStringLiteral("#intranetIpTile{background:%1;border-radius:%2px;}")
                    .arg(scheme.surfaceContainer.name())
                    .arg(radius::lg));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::md, space::lg, space::md);
  column->setSpacing(space::sm);
  auto* header = new QHBoxLayout;
  header->setSpacing(space::sm);
  auto* mark = plainLabel();
  mark->setPixmap(iconPixmap(IconName::globe, scheme.primary, 20, devicePixelRatioF()));
  auto* title = plainLabel(localizedMessage(QStringLiteral("Intranet IP"), QStringLiteral("intranetIP")));
  title->setProperty("textRole", QStringLiteral("muted"));
  header->addWidget(mark);
  header->addWidget(title, 1);
  column->addLayout(header);
  column->addStretch();
  // One line at the bottom, as high as a body line and a little more.
  auto* line = new QWidget;
  TextHeightCache heights(Theme::current());
  // A fixed height keeps the tile from jumping when the spinner gives way to text. A body height
  // of 20.4 is cut to 20 and gives 22, so the spinner below gets 18.
  line->setFixedHeight(int(heights.bodyMediumHeight()) + 2);
  auto* lineBox = new QHBoxLayout(line);
  lineBox->setContentsMargins(0, 0, 0, 0);
  value_ = plainLabel();
  value_->setObjectName(QStringLiteral("intranetIpValue"));
  value_->setFont(withLargerFontSize(Theme::current().font(TextRole::bodyMedium), 1));
  value_->setStyleSheet(QStringLiteral("color:%1;").arg(withAlpha(scheme.onSurface, 220).name(QColor::HexArgb)));
  value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  spinner_ = new RotatingIcon(IconName::refresh, line->height() - 4);
  lineBox->addWidget(spinner_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  lineBox->addWidget(value_, 1);
  column->addWidget(line);
  QPointer<IntranetIpTile> self(this);
  watch_ = state_.localIpProvider.listen([self](const std::optional<QString>&, const std::optional<QString>&) {
    if (self) self->refresh();
  });
  // Shows the value already present instead of waiting for the first change.
  refresh();
}

void IntranetIpTile::refresh() {
  const std::optional<QString> address = state_.localIpProvider.value();
  // No value means the address is still being determined; an empty string means the search ended
  // without one.
  spinner_->setVisible(!address);
  spinner_->setSpinning(!address);
  value_->setVisible(address.has_value());
  if (!address) {
    value_->clear();
    // Cleared together with the label, so valueText is empty while the spinner turns.
    value_->setProperty("fullText", QString());
    return;
  }
  const QString text =
      address->isEmpty() ? localizedMessage(QStringLiteral("No network"), QStringLiteral("noNetwork")) : *address;
  value_->setText(text);
  value_->setToolTip(text);
  value_->setProperty("fullText", text);
}

QString IntranetIpTile::valueText() const { return value_->property("fullText").toString(); }
bool IntranetIpTile::determining() const { return spinner_->spinning(); }

}  // namespace quorvex
