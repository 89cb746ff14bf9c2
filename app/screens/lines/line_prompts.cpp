/*
 * Shows the line recommendation as a dialog card and turns the button pressed into a
 * RecommendationChoice. Each button closes the route with its choice as an int in a QVariant, and
 * the awaiting coroutine reads that int back. The route is also remembered in one static pointer,
 * which lets closeRecommendationDialog end the prompt from elsewhere with the same value as the
 * dismiss button.
 */
#include "screens/lines/line_prompts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

// A QPointer clears itself when the route is destroyed, so after a prompt has gone
// closeRecommendationDialog finds null and does nothing.
QPointer<DialogRoute>& openPrompt() {
  static QPointer<DialogRoute> route;
  return route;
}

// The prompt's text carries line names from the subscription: plain text,
// bounded.
constexpr int kTextLimit = 2000;

}  // namespace

QCoro::Task<std::optional<RecommendationChoice>> showRecommendationDialog(RecommendationPrompt prompt,
                                                                          QPointer<QWidget> window) {
  // Held in a local before the await (see foundation/async/worker.h).
  auto showing = showAppDialogRoute(
      [prompt = std::move(prompt)](DialogRoute& route) -> QWidget* {
        openPrompt() = &route;
        auto* body = plainLabel(prompt.text.left(kTextLimit));
        body->setObjectName(QStringLiteral("lineRecommendationText"));
        body->setWordWrap(true);
        body->setFont(Theme::current().font(TextRole::bodyMedium));
        auto* card = new DialogCard(prompt.title, body);
        card->setProperty("dialogKind", QStringLiteral("lineRecommendation"));
        QPointer<DialogRoute> guard = &route;
        QPushButton* dismiss = card->addAction(prompt.dismissLabel, [guard] {
          if (guard) guard->close(QVariant(int(RecommendationChoice::dismiss)));
        });
        dismiss->setObjectName(QStringLiteral("lineRecommendationDismiss"));
        // Fixed when the card is built: with a candidate the button confirms the switch, without
        // one it opens the line list.
        const RecommendationChoice action =
            prompt.hasCandidate ? RecommendationChoice::confirmSwitch : RecommendationChoice::openLineList;
        QPushButton* act = filledButton(prompt.actionLabel, QStringLiteral("lineRecommendationAction"), [guard, action] {
          if (guard) guard->close(QVariant(int(action)));
        });
        card->actions()->addWidget(act);
        return card;
      },
      window);
  const std::optional<QVariant> result = co_await std::move(showing);
  // No value means the prompt went without an answer, which stays distinct from an explicit
  // dismissal.
  if (!result) co_return std::nullopt;
  const int value = result->toInt();
  if (value == int(RecommendationChoice::confirmSwitch)) co_return RecommendationChoice::confirmSwitch;
  if (value == int(RecommendationChoice::openLineList)) co_return RecommendationChoice::openLineList;
  co_return RecommendationChoice::dismiss;
}

void closeRecommendationDialog() {
  if (DialogRoute* route = openPrompt()) route->close(QVariant(int(RecommendationChoice::dismiss)));
}

DialogRoute* openRecommendationDialog() { return openPrompt(); }

}  // namespace quorvex
