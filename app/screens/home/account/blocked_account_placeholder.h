#pragma once
// Stands in for the dashboard's start controls while no line configuration
// is present: why (a block reason, or that the configuration has not come
// yet) and the one step that helps. "账户已更新" once the blocked account
// became usable while it was shown.
#include <QPointer>
#include <QWidget>
#include <optional>

#include "screens/home/home_sources.h"
#include "screens/home/status_card/status_card_view.h"
#include "ui_common/theme/icons.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

struct PlaceholderContent {
  QString title;
  QString body;
  std::optional<QString> callToAction;
  // The call to action runs this action of the server's notice.
  std::optional<StatusAction> serverAction;
  IconName icon = IconName::info;
  bool operator==(const PlaceholderContent&) const = default;
};

// The fixed wording for a block reason; none: the configuration is missing
// (`missingConfig` is its text).
PlaceholderContent placeholderContent(std::optional<AccountBlockReason> reason, const QString& missingConfig);

// The server's primary notice, when there is one and a reason is set,
// replaces title, body and call to action. `asSentence` ends a server line
// as a sentence.
PlaceholderContent applyServerNoticeToPlaceholder(PlaceholderContent content, const StatusCardView& view,
                                                  std::optional<AccountBlockReason> reason,
                                                  const std::function<QString(QString)>& asSentence);

class BlockedAccountPlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit BlockedAccountPlaceholder(HomeContext& home, QWidget* parent = nullptr);

  const PlaceholderContent& content() const { return content_; }
  QString titleText() const;
  bool updated() const { return updated_; }
  bool wasBlocked() const { return wasBlocked_; }
  QPushButton* callToActionButton() const { return cta_; }
  QPushButton* secondaryButton() const { return secondary_; }
  void pressCallToAction();
  // Runs the pending re-evaluation now (it normally runs queued).
  void evaluateNow();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void schedule();
  void reevaluate(int token);
  void rebuild();

  HomeContext& home_;
  PlaceholderContent content_;
  std::optional<qint64> seenUserId_;
  bool wasBlocked_ = false;
  bool updated_ = false;
  int token_ = 0;
  QVBoxLayout* column_ = nullptr;
  QWidget* inner_ = nullptr;
  QPushButton* cta_ = nullptr;
  QPushButton* secondary_ = nullptr;
};

}  // namespace quorvex
