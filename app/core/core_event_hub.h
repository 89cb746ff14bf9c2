#pragma once
// Every event the core pushes comes through here: the hub hands each one, in
// arrival order, to the registered listeners, each kind to its handler.
#include <QList>
#include <QString>
#include <deque>
#include <memory>

#include "core/core_messages.h"
#include "foundation/logging/log.h"
#include "models/connection_records.h"
#include "models/core_params.h"

namespace quorvex {

// One handler per event kind; each reads the event's data for itself.
class CoreEventListener {
 public:
  virtual ~CoreEventListener();
  virtual void onLog(const Log& entry) { Q_UNUSED(entry); }
  virtual void onDelay(const Delay& delay) { Q_UNUSED(delay); }
  virtual void onRequest(const TrackerInfo& connection) { Q_UNUSED(connection); }
  virtual void onLoaded(const QString& providerName) { Q_UNUSED(providerName); }
  virtual void onCrash(const QString& message) { Q_UNUSED(message); }
};

class CoreEventHub {
 public:
  CoreEventHub() = default;
  CoreEventHub(const CoreEventHub&) = delete;
  CoreEventHub& operator=(const CoreEventHub&) = delete;

  // Delivers at once, unless a delivery is running: then the event waits
  // for it, so listeners always see events in arrival order.
  void add(CoreEvent event);

  // A listener added or removed during a delivery takes part from the next
  // event on; a removed one is never called again.
  void addListener(CoreEventListener* listener);
  void removeListener(CoreEventListener* listener);

 private:
  struct Entry {
    CoreEventListener* listener;
    std::shared_ptr<bool> live;
  };
  void deliver(const CoreEvent& event);

  QList<Entry> listeners_;
  std::deque<CoreEvent> queue_;
  bool delivering_ = false;
};

}  // namespace quorvex
