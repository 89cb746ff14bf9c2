/*
 * Asks for consent before LAN sharing stays on. watchAllowLanForConsent sees allow-lan go from off
 * to on, waits a frame and runs confirmLanSharing, which works through the ports: a stored
 * agreement ends it at once, otherwise the question is put, a yes is stored and a no rolls the
 * switch back. askLanConsent shows LanConsentDialog and reduces its result to a bool. One shared
 * flag spans the wait and the question, so changes made meanwhile start no second one.
 */
#include "screens/net_env/lan_consent.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "models/clash_config.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// Zero and negative limits both mean there is no figure to show, so the count is dropped as well:
// (0, 3) gives the short text, (5, 3) gives 5 slots and 3 signed in.
QString lanConsentQuotaNotice(qint64 deviceLimit, qint64 deviceCount) {
  if (deviceLimit < 1)
    return localizedMessage(QStringLiteral("Note: every device that connects through this computer uses one of your "
                                           "plan's device slots."),
                            QStringLiteral("lanConsentQuota"));
  return localizedMessage(QStringLiteral("Note: every device that connects through this computer uses one of your "
                                         "plan's device slots. Device slots in your plan: {x}; signed in now: {y}. "
                                         "Devices beyond that are limited for a while."),
                          QStringLiteral("lanConsentQuotaLimit"),
                          {QString::number(deviceLimit), QString::number(deviceCount)});
}

namespace {

// The check box's text wraps like the paragraphs; a press on it ticks the box.
class CheckText : public QLabel {
 public:
  CheckText(const QString& text, QCheckBox* box) : QLabel(text), box_(box) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("lanConsentCheckText"));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Only a left release inside the label counts, so dragging off before letting go leaves the
    // box as it was. toggle() makes the box emit toggled, which is what enables the confirm
    // button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->toggle();
    QLabel::mouseReleaseEvent(event);
  }

 private:
  QCheckBox* box_;
};

QWidget* consentContent(const QStringList& paragraphs) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::sm);
  for (const QString& text : paragraphs) {
    auto* label = plainLabel(text);
    label->setWordWrap(true);
    label->setFont(Theme::current().font(TextRole::bodyMedium));
    label->setProperty("textRole", QStringLiteral("muted"));
    column->addWidget(label);
  }
  column->addSpacing(space::xs);
  auto* row = new QHBoxLayout;
  row->setSpacing(space::sm);
  auto* check = new QCheckBox;
  row->addWidget(check, 0, Qt::AlignTop);
  row->addWidget(new CheckText(localizedMessage(
                                   QStringLiteral("I understand that devices sharing over the LAN use up my plan's device slots"),
                                   QStringLiteral("lanConsentCheck")),
                               check),
                 1);
  column->addLayout(row);
  return content;
}

}  // namespace

QStringList lanConsentParagraphs(qint64 deviceLimit, qint64 deviceCount) {
  return {localizedMessage(QStringLiteral("Once on, phones, tablets and other computers on the same Wi-Fi can share "
                                          "this computer's network without setting anything up themselves."),
                           QStringLiteral("lanConsentShare")),
          localizedMessage(QStringLiteral("Once on, this settings page shows the \"Local address\"; enter it in the "
                                          "proxy settings of the other device."),
                           QStringLiteral("lanConsentAddress")),
          lanConsentQuotaNotice(deviceLimit, deviceCount)};
}

// The base class is built first and receives the content, so check_ can be found in it afterwards;
// the lookup relies on consentContent making exactly one check box. The paragraphs are computed
// twice from the same arguments, once for the labels and once for paragraphs().
LanConsentDialog::LanConsentDialog(DialogRoute& route, qint64 deviceLimit, qint64 deviceCount, QWidget* parent)
    : DialogCard(localizedMessage(QStringLiteral("Before sharing the proxy on the LAN"), QStringLiteral("lanConsentTitle")),
                 consentContent(lanConsentParagraphs(deviceLimit, deviceCount)), parent),
      paragraphs_(lanConsentParagraphs(deviceLimit, deviceCount)),
      check_(content()->findChild<QCheckBox*>()) {
  check_->setObjectName(QStringLiteral("lanConsentCheck"));
  // The route may be gone when a button fires, so both handlers go through a QPointer.
  QPointer<DialogRoute> r(&route);
  cancel_ = addAction(localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")), [r] {
    if (r) r->close(false);
  });
  cancel_->setObjectName(QStringLiteral("lanConsentCancel"));
  confirm_ = addAction(localizedMessage(QStringLiteral("Turn on"), QStringLiteral("lanConsentConfirm")), [r, this] {
    if (r && check_->isChecked()) r->close(true);
  });
  confirm_->setObjectName(QStringLiteral("lanConsentConfirm"));
  // Set by hand because toggled fires only on a change, and the box starts unticked.
  confirm_->setEnabled(false);
  connect(check_, &QCheckBox::toggled, confirm_, &QPushButton::setEnabled);
}

QCoro::Task<bool> askLanConsent(QPointer<QWidget> context, qint64 deviceLimit, qint64 deviceCount) {
  std::function<QWidget*(DialogRoute&)> builder = [deviceLimit, deviceCount](DialogRoute& route) -> QWidget* {
    return new LanConsentDialog(route, deviceLimit, deviceCount);
  };
  const std::optional<QVariant> result = co_await showAppDialogRoute(std::move(builder), context);
  co_return result && result->toBool();
}

QCoro::Task<bool> confirmLanSharing(LanConsentPorts ports) {
  if (co_await ports.readAcknowledged()) co_return true;
  if (!ports.viewMounted()) {
    ports.rollBack();
    appLog(QStringLiteral("[allow-lan] 确认弹窗时 context 未挂载,已回滚开关"));
    co_return false;
  }
  const auto [limit, count] = ports.deviceFacts();
  const bool confirmed = co_await ports.ask(limit, count);
  if (confirmed) {
    // Stored only after a yes. A refusal leaves nothing behind, so the next switch-on asks again.
    co_await ports.setAcknowledged();
    co_return true;
  }
  ports.rollBack();
  co_return false;
}

ListenHandle watchAllowLanForConsent(const StateHolder<ClashConfig>& overrides, LanConsentPorts ports) {
  auto asking = std::make_shared<bool>(false);
  return overrides.listen(
      [ports = std::move(ports), asking](const ClashConfig& previous, const ClashConfig& next) {
        // A rollback publishes a change too, but to off, and is ignored here because next.allowLan
        // is false.
        if (!next.allowLan || previous.allowLan || *asking) return;
        *asking = true;
        // The flag is already raised while the frame is waited for, so a second switch-on within
        // that frame is dropped too.
        ports.afterNextFrame([ports, asking] {
          if (!ports.viewMounted()) {
            *asking = false;
            return;
          }
          // The lambda captures nothing and takes the ports and the flag as parameters: a
          // coroutine keeps its parameters in its frame, whereas captures would die with the
          // temporary lambda once it suspends.
          SharedTask<>::start([](LanConsentPorts p, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            try {
              // Exceptions must end here, since the flag is cleared after the catch; if it stayed
              // raised, no later switch-on would ask.
              co_await confirmLanSharing(p);
            } catch (...) {
              appLog(QStringLiteral("[allow-lan] consent failed: ") + describeException(std::current_exception()),
                     LogLevel::warning);
            }
            *flag = false;
          }(ports, asking));
        });
      });
}

}  // namespace quorvex
