#pragma once
// The interface thread's long turns, named. With QUORVEX_FRAME_TRACE set
// (to a threshold in ms, 16 when it is not a number), every turn of the
// event loop longer than the threshold is logged as
//   "[frame] turn 23.4 ms: 18.1 ms Timer QTimer<AttachSequence>, 3.0 ms ..."
// naming the events that took most of it (type, receiver class, the
// receiver's parent class in <>) and the named spans that ran in it.
// An event's time runs until the next event starts, so an event sent from
// inside another's handler takes the rest of that handler with it.
// Nothing of it is shown to the user; unset, nothing is installed.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <typeinfo>

namespace quorvex {

class TurnWatch {
 public:
  // Starts watching the calling (interface) thread when the switch is set;
  // a second call does nothing.
  static void startFromEnvironment();
  // Starts watching with `thresholdMs`, whatever the environment says.
  static void start(double thresholdMs);
  static bool running();
  // Stops watching (a test's end); a later start watches again.
  static void stop();
  // The long turns logged so far, newest last (at most 64 kept).
  static QStringList longTurns();

  // A span of work to name in a long turn (a step of a longer job that no
  // event names by itself). Costs a branch while the watch is off.
  class Span {
   public:
    explicit Span(const char* what);
    // Named after a callable's type (a timer's callback): its lambda names
    // the function that set the timer.
    explicit Span(const std::type_info& callable);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

   private:
    const char* what_;
    bool typeName_ = false;
    qint64 startNs_ = -1;
  };
};

}  // namespace quorvex
