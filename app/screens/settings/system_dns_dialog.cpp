/*
 * Builds the card that asks before system DNS is turned on and turns the user's choice into a
 * bool. confirmSystemDns gives the route helper a builder; the builder makes the card, and its two
 * buttons close the route with false or true, which comes back through the awaited result. The
 * card gets its size in a later event loop turn, because its height depends on wrapped text and on
 * the parent it is placed in. The warning box takes its colours from the theme once, while it is
 * built.
 */
#include "screens/settings/system_dns_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Preferred card width in pixels. fitCard goes below it when the parent is narrower than 452.
constexpr int kCardWidth = 420;

QLabel* wrappedLabel(const QString& text, TextRole role, const QString& name) {
  auto* label = plainLabel(text);
  label->setObjectName(name);
  label->setFont(Theme::current().font(role));
  label->setWordWrap(true);
  return label;
}

// Wrapped labels have no useful size hint of their own: the card takes the
// layout's height for its width, kept inside the window.
void fitCard(QWidget* card) {
  // Without a parent there is nothing to fit into: the card keeps the preferred width and is not
  // moved.
  QWidget* host = card->parentWidget();
  int width = kCardWidth;
  // Leaves 16 px on each side: a host 400 wide gives min(420, 368) = 368. The floor of 240 wins
  // over the margins, so a host 250 wide gives 240 rather than 218.
  if (host && host->width() > 0) width = std::max(240, std::min(width, host->width() - 32));
  // Polishing applies the style's fonts and padding. Without it the height below could be measured
  // from unstyled labels.
  for (QWidget* child : card->findChildren<QWidget*>()) child->ensurePolished();
  // Drops the sizes the layout has cached, which polishing may have made stale.
  card->layout()->invalidate();
  int height = card->layout()->totalHeightForWidth(width);
  if (host && host->height() > 0) height = std::min(height, host->height() - 32);
  // A host less than 32 px high would give a negative height (20 gives -12), so the height stops
  // at 0.
  card->setFixedSize(width, std::max(height, 0));
  // Centres the card: 420 in a host 800 wide puts it at x = 190. It happens once, so a later
  // resize of the host does not move the card from here.
  if (host) card->move((host->width() - width) / 2, (host->height() - card->height()) / 2);
}

QWidget* warningBox() {
  const ColorScheme& s = Theme::current().scheme();
  auto* box = new QFrame;
  // The style sheet selects by this name. QLabel derives from QFrame, so a bare QFrame rule would
  // also give the labels the background and the rounded corners.
  box->setObjectName(QStringLiteral("systemDnsWarning"));
  // The error container with its text colour: no kit property carries both.
  box->setStyleSheet(QStringLiteral("QFrame#systemDnsWarning { background: %1; border-radius: %3px; }"
                                    "QFrame#systemDnsWarning QLabel { color: %2; background: transparent; }")
                         .arg(s.errorContainer.name(), s.onErrorContainer.name())
                         .arg(radius::md));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(space::md, space::snug, space::md, space::snug);
  column->setSpacing(space::xs);
  QLabel* heading = wrappedLabel(
      localizedMessage(QStringLiteral("Be careful turning this on at home or on ordinary Wi-Fi!"),
                       QStringLiteral("sysDnsDialogWarning")),
      TextRole::titleSmall, QStringLiteral("systemDnsWarningTitle"));
  // The weight is changed on a copy of the theme's font, so the size and family of the titleSmall
  // role stay.
  QFont bold = heading->font();
  bold.setWeight(QFont::DemiBold);
  heading->setFont(bold);
  column->addWidget(heading);
  column->addWidget(wrappedLabel(
      localizedMessage(QStringLiteral("On an ordinary network this gives up the protection against your provider's "
                                      "DNS pollution, and some sites may be hijacked."),
                       QStringLiteral("sysDnsDialogWarningDetail")),
      TextRole::bodyMedium, QStringLiteral("systemDnsWarningText")));
  return box;
}

}  // namespace

QWidget* buildSystemDnsDialog(DialogRoute& route) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);
  QLabel* body = wrappedLabel(
      localizedMessage(QStringLiteral("Once on, the client stops resolving names through public DNS-over-HTTPS "
                                      "resolvers (such as 1.1.1.1) and uses your operating system's current DNS "
                                      "instead. Where a campus or company network blocks public DNS, this can bring "
                                      "the nodes back."),
                       QStringLiteral("sysDnsDialogBody")),
      TextRole::bodyMedium, QStringLiteral("systemDnsBody"));
  // Set before the label is first polished, so a style sheet rule on this property applies without
  // polishing again.
  body->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(body);
  // The box comes without a parent; adding it to this column makes content its owner.
  column->addWidget(warningBox());
  QLabel* adviceHeading =
      wrappedLabel(localizedMessage(QStringLiteral("Advice:"), QStringLiteral("sysDnsDialogAdviceHeading")),
                   TextRole::titleSmall, QStringLiteral("systemDnsAdviceTitle"));
  column->addWidget(adviceHeading);
  column->addWidget(wrappedLabel(
      localizedMessage(QStringLiteral("• Home / mobile network / ordinary Wi-Fi → off\n"
                                      "• Company / campus / hotel / managed network → on\n"
                                      "• Not sure → turn it on first, and come back to this page to turn it off "
                                      "once you leave the restricted network"),
                       QStringLiteral("sysDnsDialogAdvice")),
      TextRole::bodyMedium, QStringLiteral("systemDnsAdvice")));

  auto* card = new DialogCard(
      localizedMessage(QStringLiteral("Turn on \"Use system DNS\""), QStringLiteral("sysDnsDialogTitle")), content);
  // The information icon before the title.
  auto* cardColumn = static_cast<QVBoxLayout*>(card->layout());
  // The title moves from the card's column into a row with the icon. removeWidget takes it out of
  // the layout but leaves it a child of the card. The cast above relies on the card's layout being
  // a QVBoxLayout.
  QLabel* title = card->titleLabel();
  cardColumn->removeWidget(title);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::snug);
  auto* icon = plainLabel(card);
  icon->setObjectName(QStringLiteral("systemDnsIcon"));
  icon->setPixmap(iconPixmap(IconName::info, Theme::current().scheme().primary, 24, card->devicePixelRatioF()));
  head->addWidget(icon, 0, Qt::AlignTop);
  // The stretch gives the title all the width the icon leaves, while the icon stays at the top
  // when the title wraps.
  head->addWidget(title, 1);
  cardColumn->insertLayout(0, head);

  // The button handlers hold the route weakly: a click after the route is gone does nothing.
  QPointer<DialogRoute> r(&route);
  card->addAction(localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")), [r] {
    if (r) r->close(false);
  })->setObjectName(QStringLiteral("systemDnsCancel"));
  QPushButton* confirm = card->addAction(
      localizedMessage(QStringLiteral("Got it, turn it on"), QStringLiteral("sysDnsDialogConfirm")), [r] {
        if (r) r->close(true);
      });
  confirm->setObjectName(QStringLiteral("systemDnsConfirm"));
  confirm->setProperty("kind", QStringLiteral("filled"));
  // At this point the card has no parent to measure against, so fitting waits for the event loop.
  // With the card as the timer's context, the call is dropped if the card is deleted first.
  QTimer::singleShot(0, card, [card] { fitCard(card); });
  return card;
}

QCoro::Task<bool> confirmSystemDns(QPointer<QWidget> context) {
  std::function<QWidget*(DialogRoute&)> builder = [](DialogRoute& route) { return buildSystemDnsDialog(route); };
  auto shown = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> result = co_await std::move(shown);
  // A route that ends without a result counts as a no, the same as an explicit false.
  co_return result && result->toBool();
}

}  // namespace quorvex
