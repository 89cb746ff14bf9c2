/*
 * Carries the application's moves between foreground and background to registered steps and
 * listeners. A resume restarts the pollers and rendering at once, then queues the heavier work,
 * which runs the scans, reapplies the TUN state and, for a signed-in user, refreshes the account
 * before the steps that wait on it. The queued work holds copies and weak references instead of
 * the handler, so it can outlive the handler and check for that.
 */
#include "state/app_lifecycle.h"

#include <QTimer>
#include <algorithm>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "state/app_controller.h"

namespace quorvex {

namespace {

// Takes the step by value so that its closure lives in this coroutine's frame until the awaited
// task ends. A failure, thrown by the call or while awaiting, ends here, so the caller goes on to
// its next step.
QCoro::Task<> runLogged(std::function<QCoro::Task<>()> step, QString label) {
  if (!step) co_return;
  try {
    QCoro::Task<> running = step();
    co_await std::move(running);
  } catch (...) {
    appLog(QStringLiteral("[resume] %1 failed (fail-open): %2")
               .arg(label, describeException(std::current_exception())),
           LogLevel::warning);
  }
}

}  // namespace

void ResumeSteps::add(ResumeStep place, QString name, std::function<void()> resume,
                      std::function<void()> pause) {
  entries_.add(place, std::move(name), Step{std::move(resume), std::move(pause)});
}

QStringList ResumeSteps::steps() const {
  QStringList out = entries_.names();
  for (const auto& [name, step] : afterAccount_) out << name;
  return out;
}

void ResumeSteps::addAfterAccountRefresh(QString name, std::function<QCoro::Task<>()> step) {
  afterAccount_.emplace_back(std::move(name), std::move(step));
}

QCoro::Task<> ResumeSteps::runAfterAccountRefresh() {
  // Copied: the list may change while a step is awaited.
  const auto steps = afterAccount_;
  for (const auto& [name, step] : steps) {
    QCoro::Task<> running = runLogged(step, name);
    co_await std::move(running);
  }
}

void ResumeSteps::resumePollers() { run(ResumeStep::lanClients, ResumeStep::pollers, false); }

void ResumeSteps::pausePollers() { run(ResumeStep::lanClients, ResumeStep::pollers, true); }

void ResumeSteps::runScans() { run(ResumeStep::environmentScan, ResumeStep::blockerScan, false); }

// Walks the places by number, both ends included, so the enum's declaration order is the running
// order and a new place between two bounds joins that range. A step that throws is logged and the
// rest still run.
void ResumeSteps::run(ResumeStep from, ResumeStep to, bool pause) {
  // Copied: a step may add steps, never under the loop.
  const auto entries = entries_.entries();
  for (int place = static_cast<int>(from); place <= static_cast<int>(to); ++place) {
    const auto here = static_cast<ResumeStep>(place);
    bool taken = false;
    for (const auto& e : entries) {
      if (e.place != here) continue;
      // Set even when the entry has no function for this direction: a poller without a pause still
      // counts as built.
      taken = true;
      const std::function<void()>& step = pause ? e.value.pause : e.value.resume;
      try {
        if (step) step();
      } catch (...) {
        appLog(QStringLiteral("[resume] %1 failed (fail-open): %2")
                   .arg(e.name, describeException(std::current_exception())),
               LogLevel::warning);
      }
    }
    // Each empty place is logged once per object, whether a pause or a resume met it first.
    if (!taken && !toldNotBuilt_.contains(place)) {
      toldNotBuilt_.insert(place);
      appLog(QStringLiteral("[resume] %1: not built").arg(memberName(here)), LogLevel::debug);
    }
  }
}

AppLifecycleHandler::AppLifecycleHandler(std::weak_ptr<AppController> controller, AppResumePorts ports,
                                         std::shared_ptr<ResumeSteps> steps)
    : controller_(std::move(controller)), ports_(std::move(ports)), steps_(std::move(steps)) {}

AppLifecycleHandler::~AppLifecycleHandler() {
  *alive_ = false;
}

// Only the caller owns the listener, as the list keeps a weak pointer; dropping the returned
// handle ends the listening.
std::shared_ptr<void> AppLifecycleHandler::listen(std::function<void(AppLifecycleState)> listener) {
  auto held = std::make_shared<std::function<void(AppLifecycleState)>>(std::move(listener));
  listeners_.push_back(held);
  return held;
}

void AppLifecycleHandler::tell(AppLifecycleState state) {
  // Hiding the window and then going to the background is heard as one change, though the pollers
  // still pause on the second call.
  if (state_ == state) return;
  state_ = state;
  std::vector<std::shared_ptr<std::function<void(AppLifecycleState)>>> live;
  for (const auto& weak : listeners_)
    if (auto l = weak.lock()) live.push_back(std::move(l));
  // The list is pruned before anyone is called, and the calls go over `live`, so a listener may
  // add another or drop its handle meanwhile.
  listeners_.assign(live.begin(), live.end());
  for (const auto& l : live) (*l)(state);
}

void AppLifecycleHandler::resumed() {
  steps_->resumePollers();
  if (auto controller = controller_.lock()) controller->renderPause().resumeRendering();
  std::weak_ptr<bool> alive = alive_;
  auto later = [alive, controller = controller_, ports = ports_, steps = steps_] {
    // The handler may be destroyed before the next frame comes.
    if (alive.expired()) return;
    runAppResume(controller, ports, steps, alive);
  };
  if (ports_.afterNextFrame)
    ports_.afterNextFrame(std::move(later));
  else
    QTimer::singleShot(0, std::move(later));
  tell(AppLifecycleState::resumed);
}

void AppLifecycleHandler::backgrounded() {
  steps_->pausePollers();
  tell(AppLifecycleState::hidden);
}

void AppLifecycleHandler::windowHidden() {
  tell(AppLifecycleState::hidden);
}

QCoro::Task<> AppLifecycleHandler::onAppResume() {
  return runAppResume(controller_, ports_, steps_, alive_);
}

QCoro::Task<> runAppResume(std::weak_ptr<AppController> controller, AppResumePorts ports,
                           std::shared_ptr<ResumeSteps> steps, std::weak_ptr<bool> handler) {
  if (auto self = controller.lock()) {
    // The public address is checked again only while its detection is shown; the raised number is
    // what asks for it.
    const bool detectionShown = std::get<2>(self->derived().checkIpProvider.value());
    if (detectionShown) self->state().checkIpNumProvider.increment();
  }
  if (steps) steps->runScans();
  if (ports.reapplyTunState) ports.reapplyTunState();
  // A missing sign-in hook counts as signed out, which also skips the steps after the account
  // refresh.
  if (!ports.isAuthenticated || !ports.isAuthenticated()) co_return;
  // A failed refresh is logged inside runLogged, so the steps after it run all the same.
  QCoro::Task<> account = runLogged(ports.refreshAccount, QStringLiteral("account refresh"));
  co_await std::move(account);
  // The refresh may end after the client was taken down (its answer came
  // late): the probe's service may be gone by then.
  if (handler.expired()) co_return;
  if (!steps) co_return;
  QCoro::Task<> after = steps->runAfterAccountRefresh();
  co_await std::move(after);
}

}  // namespace quorvex
