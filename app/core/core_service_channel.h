#pragma once
// What the mobile builds' native core service reports (events, crashes, run
// state, start-up stages), handed to the registered listeners. The Linux
// client has no native side that calls it; the handler is the same so that
// one dispatch serves every build.
//
//   auto& channel = AppContext::current().service<CoreServiceChannel>();
//   channel.addListener(&listener);
//   channel.handle("crash", Json("socket done"));
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "core/core_messages.h"

namespace quorvex {

inline constexpr char kCoreServiceChannelName[] = "com.tandrel.core/service";

class CoreServiceListener {
 public:
  virtual ~CoreServiceListener() = default;
  virtual void onEvent(const CoreEvent&) {}
  virtual void onCrash(const QString&) {}
  virtual void onRunState(const QString& /*state*/, const std::optional<QDateTime>& /*runStart*/) {}
  virtual void onNativeReadyStage(const QString& /*stage*/, qint64 /*timestamp*/) {}
  virtual void onVpnStartDiag(const QString& /*stage*/, const Json& /*detail map*/) {}
};

class CoreServiceChannel {
 public:
  void addListener(CoreServiceListener* listener);
  void removeListener(CoreServiceListener* listener);

  // One incoming method call with its arguments as the native side sent
  // them. False for a method the channel does not implement. Throws
  // JsonReadError when an event's text cannot be read.
  bool handle(const QString& method, const Json& arguments);

 private:
  QList<CoreServiceListener*> listeners_;
};

// 0 or anything that is not a number gives none; a number is truncated to
// whole milliseconds since the epoch, read as a local date-time.
std::optional<QDateTime> serviceRunStart(const Json& value);

}  // namespace quorvex
