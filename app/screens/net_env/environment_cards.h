#pragma once
// The environment blockers under the shell's settings-recovery banner: one
// notice card per visible finding, in the scan's order; nothing at all while
// there are none. A card's close hides its finding until the scanner starts
// again.
//
//   auto* list = new EnvironmentBlockerCardList(state.envBlockerFindingsProvider,
//                                               [&](QString id) { scanner.dismiss(id); });
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class QVBoxLayout;

namespace quorvex {

class NoticeCard;
struct EnvBlockerResult;
template <class T>
class StateHolder;

// One finding's card: tone by severity, the title, the detail as its message,
// the suggestion below, the finding's own action, and the close.
NoticeCard* sharedNoticeCard(const EnvBlockerResult& finding, std::function<void()> dismiss,
                             QWidget* parent = nullptr);

class EnvironmentBlockerCardList : public QWidget {
  Q_OBJECT
 public:
  EnvironmentBlockerCardList(const StateHolder<QList<EnvBlockerResult>>& findings,
                             std::function<void(QString id)> dismiss, QWidget* parent = nullptr);
  QList<NoticeCard*> cards() const { return cards_; }

 private:
  void rebuild(const QList<EnvBlockerResult>& findings);

  std::function<void(QString)> dismiss_;
  QVBoxLayout* column_;
  QList<NoticeCard*> cards_;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
