/*
 * Measures how long an event loop works between waking and blocking again, and logs the turns that
 * exceed a threshold with what filled them. An application-wide event filter sees events before
 * delivery but not their end, so an event's time runs until the next timed one starts or the turn
 * ends. Spans add times for marked pieces of code. Entries collect during a turn and are dropped
 * at its end, after report() has used them if the turn was long.
 */
#include "foundation/async/turn_watch.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

struct Entry {
  QString label;
  qint64 ns = 0;
};

// Events sent from inside another event's handler (a child added, a
// widget polished, shown or painted): they belong to the one that sent them.
bool sentFromHandler(QEvent::Type type) {
  // Timing these would split their sender's time: if a 12 ms timer handler shows a widget after 2
  // ms, the timer would get 2 ms and the Show event the other 10. Left out, they let the timer
  // keep all 12.
  switch (type) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
    case QEvent::ChildRemoved:
    case QEvent::ParentChange:
    case QEvent::ParentAboutToChange:
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
    case QEvent::Polish:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::DynamicPropertyChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ZOrderChange:
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
    case QEvent::ToolTipChange:
    case QEvent::CursorChange:
    case QEvent::LocaleChange:
    case QEvent::LanguageChange:
    case QEvent::ContentsRectChange:
    case QEvent::UpdateLater:
    case QEvent::Create:
    case QEvent::Destroy:
    case QEvent::PlatformSurface:
    case QEvent::WinIdChange:
    case QEvent::StatusTip:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::FocusAboutToChange:
    case QEvent::ReadOnlyChange:
    case QEvent::ModifiedChange:
    case QEvent::MouseTrackingChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ApplicationFontChange:
    case QEvent::ThemeChange:
    case QEvent::ScreenChangeInternal:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
    case QEvent::ApplicationStateChange:
      return true;
    default:
      return false;
  }
}

// A type's name as written ("quorvex::DelayAutoManager::start()::{lambda()#1}").
QString readableType(const char* mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const QString readable = status == 0 && plain ? QString::fromLatin1(plain) : QString::fromLatin1(mangled);
  // The demangler allocates with malloc, hence free(), which also accepts the null of a failed
  // call.
  std::free(plain);
  return readable;
}

class Watch final : public QObject {
 public:
  explicit Watch(double thresholdMs) : thresholdNs_(static_cast<qint64>(thresholdMs * 1e6)) {
    clock_.start();
    auto* dispatcher = QAbstractEventDispatcher::instance(thread());
    // Direct connections run at the very moment of the signal; a queued call would itself be
    // delivered as an event, too late to mark the edge of the turn.
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { beginTurn(); }, Qt::DirectConnection);
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { endTurn(); },
            Qt::DirectConnection);
    QCoreApplication::instance()->installEventFilter(this);
  }

  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (receiver->thread() != thread() || sentFromHandler(event->type())) return false;
    const qint64 now = clock_.nsecsElapsed();
    // An event can arrive with no awake signal before it, as in the turn during which the watch
    // was started.
    if (turnStart_ < 0) turnStart_ = now;
    closeOpen(now);
    openAt_ = now;
    openType_ = event->type();
    // The handler may delete its receiver before closeOpen() builds the label, so the names are
    // taken now: class names as pointers into the meta-objects, the object name as a copy.
    openReceiver_ = receiver->metaObject()->className();
    openParent_ = receiver->parent() ? receiver->parent()->metaObject()->className() : nullptr;
    openName_ = receiver->objectName();
    return false;
  }

  void span(const char* what, bool typeName, qint64 startNs) {
    spans_.push_back({typeName ? readableType(what) : QString::fromLatin1(what), clock_.nsecsElapsed() - startNs});
  }
  qint64 now() const { return clock_.nsecsElapsed(); }
  QStringList turns() const {
    QMutexLocker lock(&mutex_);
    return logged_;
  }

 private:
  void beginTurn() {
    if (turnStart_ < 0) turnStart_ = clock_.nsecsElapsed();
  }

  void closeOpen(qint64 now) {
    if (openAt_ < 0) return;
    // Opened at 2,000,000 ns and closed at 5,500,000, an event took 3.5 ms and is kept.
    const qint64 took = now - openAt_;
    openAt_ = -1;
    // Short events are many; only what could matter in a long turn is named.
    if (took < 1'000'000) return;
    static const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
    const char* type = types.valueToKey(openType_);
    // Event types without an enum key, such as custom ones, show as their number.
    QString label = type ? QString::fromLatin1(type) : QString::number(openType_);
    label += QLatin1Char(' ') + QString::fromLatin1(openReceiver_);
    if (!openName_.isEmpty()) label += QLatin1Char('#') + openName_;
    if (openParent_) label += QLatin1Char('<') + QString::fromLatin1(openParent_) + QLatin1Char('>');
    events_.push_back({std::move(label), took});
  }

  void endTurn() {
    const qint64 now = clock_.nsecsElapsed();
    // The last event has no successor to close it, so this must come before report() reads
    // events_.
    closeOpen(now);
    if (turnStart_ >= 0 && now - turnStart_ > thresholdNs_) report(now - turnStart_);
    turnStart_ = -1;
    events_.clear();
    spans_.clear();
  }

  void report(qint64 turnNs) {
    auto longestFirst = [](const Entry& a, const Entry& b) { return a.ns > b.ns; };
    std::sort(events_.begin(), events_.end(), longestFirst);
    std::sort(spans_.begin(), spans_.end(), longestFirst);
    QStringList parts;
    for (std::size_t i = 0; i < events_.size() && i < 4; ++i)
      parts << QStringLiteral("%1 ms %2").arg(events_[i].ns / 1e6, 0, 'f', 1).arg(events_[i].label);
    // Spans can lie inside events or other spans, so the listed times may add up to more than the
    // turn.
    for (std::size_t i = 0; i < spans_.size() && i < 4; ++i)
      parts << QStringLiteral("%1 ms in %2").arg(spans_[i].ns / 1e6, 0, 'f', 1).arg(spans_[i].label);
    const QString line = QStringLiteral("[frame] turn %1 ms: %2")
                             .arg(turnNs / 1e6, 0, 'f', 1)
                             .arg(parts.isEmpty() ? QStringLiteral("no event over 1 ms") : parts.join(", "));
    appLog(line);
    QMutexLocker lock(&mutex_);
    logged_ << line;
    while (logged_.size() > 64) logged_.removeFirst();
  }

  const qint64 thresholdNs_;
  QElapsedTimer clock_;
  qint64 turnStart_ = -1;
  qint64 openAt_ = -1;
  int openType_ = 0;
  const char* openReceiver_ = nullptr;
  const char* openParent_ = nullptr;
  QString openName_;
  std::vector<Entry> events_;
  std::vector<Entry> spans_;
  // Guards logged_ only; events_ and spans_ are used without a lock, on the watch's own thread.
  mutable QMutex mutex_;
  QStringList logged_;
};

// Becomes null by itself when the watch is destroyed, whether by stop() or by its parent.
QPointer<Watch> g_watch;

}  // namespace

void TurnWatch::startFromEnvironment() {
  if (g_watch || !qEnvironmentVariableIsSet("QUORVEX_FRAME_TRACE")) return;
  bool number = false;
  const double ms = qEnvironmentVariable("QUORVEX_FRAME_TRACE").toDouble(&number);
  // A value of 25 gives 25 ms; zero, a negative number or text that is no number gives 16.
  start(number && ms > 0 ? ms : 16.0);
}

void TurnWatch::start(double thresholdMs) {
  if (g_watch || !QCoreApplication::instance()) return;
  // Lives as long as the application; it only reads and logs.
  g_watch = new Watch(thresholdMs);
  g_watch->setParent(QCoreApplication::instance());
  appLog(QStringLiteral("[frame] watching turns over %1 ms").arg(thresholdMs));
}

bool TurnWatch::running() { return g_watch != nullptr; }

// Deleting the object also removes its event filter and connections; with no watch running,
// deleting null does nothing.
void TurnWatch::stop() { delete g_watch.data(); }

QStringList TurnWatch::longTurns() { return g_watch ? g_watch->turns() : QStringList(); }

TurnWatch::Span::Span(const char* what) : what_(what) {
  // Other threads take no start time, because span() appends to spans_ unlocked.
  if (g_watch && QThread::currentThread() == g_watch->thread()) startNs_ = g_watch->now();
}

TurnWatch::Span::Span(const std::type_info& callable) : Span(callable.name()) { typeName_ = true; }

TurnWatch::Span::~Span() {
  if (startNs_ >= 0 && g_watch) g_watch->span(what_, typeName_, startNs_);
}

}  // namespace quorvex
