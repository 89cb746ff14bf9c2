/*
 * Holds one process-wide list of pages, with a callback for each, and puts at most one quit
 * question at a time for the whole list. A quit polls the callbacks, then starts the question or
 * joins the one in progress. A yes is remembered until reset, so later quits pass at once; a no is
 * forgotten, so the next quit asks again.
 */
#include "ui_common/page/unsaved_text.h"

#include <QWidget>
#include <optional>

#include "foundation/async/shared_task.h"
#include "l10n/localized_message.h"
#include "ui_common/dialogs/tip_dialog.h"

namespace quorvex {
namespace {

struct Tracked {
  QPointer<QObject> page;
  std::function<bool()> hasUnsaved;
};

struct Registry {
  QList<Tracked> pages;
  std::optional<SharedTask<bool>> asking;
  bool agreed = false;
  std::function<QCoro::Task<bool>(QPointer<QWidget>)> ask;
};

Registry& registry() {
  static Registry r;
  return r;
}

QCoro::Task<bool> askDialog(QPointer<QWidget> over) {
  auto asking = showTipDialog(over,
                              localizedMessage(QStringLiteral("Some text has not been saved. Quit anyway?"),
                                               QStringLiteral("unsavedTextQuit")),
                              nullptr, localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip")));
  const std::optional<bool> answer = co_await std::move(asking);
  co_return answer.value_or(false);
}

QCoro::Task<bool> askOnce(QPointer<QWidget> over) {
  Registry& r = registry();
  // This copy lives in the coroutine frame, so the callable and its captures outlast a setAsk() or
  // reset() made while the question is open.
  auto ask = r.ask ? r.ask : askDialog;
  auto asking = ask(over);
  const bool quit = co_await std::move(asking);
  if (quit) r.agreed = true;
  co_return quit;
}

}  // namespace

void UnsavedText::track(QObject* page, std::function<bool()> hasUnsaved) {
  Registry& r = registry();
  // A QPointer turns null when its page is destroyed, but the entry stays until the next track()
  // call; any() therefore tests the pointer as well.
  r.pages.removeIf([](const Tracked& t) { return !t.page; });
  r.pages.append({page, std::move(hasUnsaved)});
}

bool UnsavedText::any() {
  for (const Tracked& t : registry().pages)
    if (t.page && t.hasUnsaved && t.hasUnsaved()) return true;
  return false;
}

QCoro::Task<bool> UnsavedText::confirmQuit(QPointer<QWidget> over) {
  Registry& r = registry();
  if (r.agreed || !any()) co_return true;
  if (!r.asking) r.asking = SharedTask<bool>::start(askOnce(over));
  const SharedTask<bool> shared = *r.asking;
  const bool quit = co_await shared;
  // Several waiters resume from one answer and the first clears the slot. The comparison keeps a
  // later one from clearing a newer question.
  if (r.asking && r.asking->sameAs(shared)) r.asking.reset();
  co_return quit;
}

void UnsavedText::setAsk(std::function<QCoro::Task<bool>(QPointer<QWidget>)> ask) { registry().ask = std::move(ask); }

void UnsavedText::reset() {
  Registry& r = registry();
  r.pages.clear();
  r.asking.reset();
  r.agreed = false;
  r.ask = nullptr;
}

}  // namespace quorvex
