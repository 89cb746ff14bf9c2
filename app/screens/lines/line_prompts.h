#pragma once
// The line recommendation's prompt as a dialog over the window. The barrier
// and Escape are no answer; a close from outside (a network change, the
// user's own choice, sign-out) closes it as a dismissal, and the coordinator
// drops that late answer.
//
//   ports.showPrompt = [](RecommendationPrompt p) { return showRecommendationDialog(std::move(p)); };
//   ports.closePrompt = [] { closeRecommendationDialog(); };
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <optional>

#include "lines/line_recommendation.h"

class QWidget;

namespace quorvex {

class DialogRoute;

QCoro::Task<std::optional<RecommendationChoice>> showRecommendationDialog(RecommendationPrompt prompt,
                                                                          QPointer<QWidget> window = nullptr);
// Closes an open prompt as "dismiss"; nothing when none is open.
void closeRecommendationDialog();
// The open prompt's route, if any.
DialogRoute* openRecommendationDialog();

}  // namespace quorvex
