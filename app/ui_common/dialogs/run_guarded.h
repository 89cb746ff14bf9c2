#pragma once
// Runs an action and tells the user when it fails: a toast with the
// error's text (or a tip dialog), or the spoken feedback the failure's kind
// asks for, with a retry that applies the profile again.
//
//   auto result = co_await runGuardedWithFeedback<int>(&applier, [] { return work(); },
//                                                      {.label = QStringLiteral("save")});
#include <qcoro/qcorotask.h>

#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "foundation/logging/app_log.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/toast/toast_host.h"
#include "foundation/async/failure.h"

namespace quorvex {

// What the controller offers the retry: applying the current profile again.
class ProfileApplyPort {
 public:
  virtual ~ProfileApplyPort() = default;
  virtual void applyProfile(bool force, bool silence) = 0;
};

struct GuardFeedback {
  QString text;
  bool retry = false;
};

using GuardClassifier = std::function<std::optional<GuardFeedback>(std::exception_ptr)>;

// What the composition installs for the guarded actions: the controller's
// apply for a retry whose caller hands none, and the recogniser of the
// configuration apply's two preparation errors. Until it is installed, and
// once it is removed, every error is told by its text and only a caller's
// own apply retries.
class GuardFeedbackService {
 public:
  using InstalledByComposition = void;

  GuardFeedbackService(ProfileApplyPort* apply, GuardClassifier preparation)
      : preparation_(std::move(preparation)), apply_(apply) {}
  std::optional<GuardFeedback> classifyPreparationError(std::exception_ptr error) const {
    return preparation_ ? preparation_(error) : std::nullopt;
  }
  ProfileApplyPort* applyPort() const { return apply_; }

 private:
  GuardClassifier preparation_;
  ProfileApplyPort* apply_ = nullptr;
};

// "线路配置暂时无法准备，请稍后重试", without retry: the feedback for a
// configuration that cannot be prepared now.
GuardFeedback preparationFeedback();

struct GuardOptions {
  bool asToast = true;
  std::function<void()> before;
  std::function<void()> after;
  std::optional<QString> label;
  bool rethrow = false;
  GuardClassifier classify;
};

QString describeGuardError(std::exception_ptr error);
// Feedback for a failure: logs it, then a toast (with "重试" when the
// feedback allows it) or the tip dialog.
void reportGuardFailure(ProfileApplyPort* controller, std::exception_ptr error, const GuardOptions& options);

template <class T>
QCoro::Task<std::optional<T>> runGuardedWithFeedback(ProfileApplyPort* controller,
                                                     std::function<QCoro::Task<T>()> action,
                                                     GuardOptions options = {}) {
  if (options.before) options.before();
  std::exception_ptr error;
  std::optional<T> result;
  try {
    result = co_await action();
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    if (options.after) options.after();
    co_return result;
  }
  try {
    reportGuardFailure(controller, error, options);
  } catch (...) {
    appLog(QStringLiteral("[guarded] reporting a failure failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (options.after) options.after();
  if (options.rethrow) std::rethrow_exception(error);
  co_return std::nullopt;
}

}  // namespace quorvex
