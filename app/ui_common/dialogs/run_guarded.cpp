/*
 * Turns a caught exception into something the user sees: it logs the text, asks a classifier for
 * feedback, then shows a toast, with a retry where allowed, or a tip dialog. The caller's options
 * come first, and the installed feedback service fills in a controller or classifier they lack.
 */
#include "ui_common/dialogs/run_guarded.h"

#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "l10n/localized_message.h"
#include "ui_common/dialogs/option_dialog.h"

namespace quorvex {

GuardFeedback preparationFeedback() { return {localizedMessage(QStringLiteral("The line configuration cannot be prepared right now, please try again later"),
                           QStringLiteral("uiPreparationFailed")),
          false}; }

QString describeGuardError(std::exception_ptr error) { return describeException(error); }

void reportGuardFailure(ProfileApplyPort* controller, std::exception_ptr error, const GuardOptions& options) {
  const QString text = describeGuardError(error);
  // One arg call fills all three places in a single pass, so a "%1" inside the error text is not
  // expanded again.
  appLog(QStringLiteral("%1 ===> %2, %3").arg(options.label.value_or(QString()), text, QStringLiteral("(no trace)")),
         LogLevel::warning);
  AppContext& context = AppContext::current();
  const GuardFeedbackService* guard =
      context.has<GuardFeedbackService>() ? &context.require<GuardFeedbackService>() : nullptr;
  if (!controller && guard) controller = guard->applyPort();
  // A caller's classifier replaces the service's: if it returns none, the service is not asked and
  // the plain text is shown.
  std::optional<GuardFeedback> feedback = options.classify ? options.classify(error)
                                          : guard          ? guard->classifyPreparationError(error)
                                                           : std::nullopt;
  if (!feedback) {
    if (options.asToast) showToast(text);
    else deliverResult(showTipDialog(nullptr, text, nullptr, options.label), [](std::optional<bool>) {});
    return;
  }
  std::optional<ToastAction> retry;
  // Both are needed: feedback that allows a retry but has no controller shows a toast without the
  // action. The action keeps the bare pointer, so the controller must outlive the toast.
  if (feedback->retry && controller)
    retry = ToastAction{localizedMessage(QStringLiteral("Retry"), QStringLiteral("uiRetry")), [controller] { controller->applyProfile(true, true); }};
  showToast(feedback->text, std::move(retry));
}

}  // namespace quorvex
