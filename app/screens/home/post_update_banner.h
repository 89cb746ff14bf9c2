#pragma once
// The dashboard's notice after an installation ("已更新完成" with the
// running version): it takes no room while the notice is hidden, counts
// its exposure with the tracker while it is attached, and "知道了"
// dismisses it for good.
//
//   layout->addWidget(new PostUpdateBanner(context.service<PostUpdateNoticeController>(), column));
#include <QPointer>
#include <QProperty>
#include <QWidget>

class QLabel;
class QToolButton;

namespace quorvex {

class PostUpdateNoticeController;

// The share of `host` inside its nearest scroll viewport, 0 to 1: 0 for a
// host without a shown, laid-out box, 1 when no viewport encloses it.
double bannerVisibleFraction(const QWidget* host);

class PostUpdateBanner : public QWidget {
  Q_OBJECT
 public:
  explicit PostUpdateBanner(PostUpdateNoticeController& notice, QWidget* parent = nullptr);
  ~PostUpdateBanner() override;

  int generation() const { return generation_; }
  QWidget* card() const { return card_; }
  QToolButton* dismissButton() const { return dismiss_; }

 private:
  void rebuild();

  PostUpdateNoticeController& notice_;
  int generation_ = 0;
  QWidget* card_ = nullptr;
  QToolButton* dismiss_ = nullptr;
  QPropertyNotifier watch_;
};

}  // namespace quorvex
