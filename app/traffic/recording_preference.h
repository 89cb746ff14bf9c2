#pragma once
// The traffic recording switch's stored preference: what the diagnosis
// page's switch reads when it opens and saves when it is flipped, and what
// the sampler's start reads for the signed-in account.
//
//   auto& pref = context.service<StoredTrafficRecordingPreference>();
//   const bool wanted = co_await pref.read();
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>

namespace quorvex {

class AppContext;
class PreferencesStore;

inline const QString kTrafficSampleEnabledKey = QStringLiteral("client_traffic_sample_enabled");

class TrafficRecordingPreference {
 public:
  virtual ~TrafficRecordingPreference() = default;
  // On when unset or unreadable.
  virtual QCoro::Task<bool> read() = 0;
  // False when the preferences file did not take it.
  virtual QCoro::Task<bool> save(bool enabled) = 0;
};

// The preference in the preferences file.
class StoredTrafficRecordingPreference : public TrafficRecordingPreference {
 public:
  explicit StoredTrafficRecordingPreference(AppContext& context);
  QCoro::Task<bool> read() override;
  QCoro::Task<bool> save(bool enabled) override;

 private:
  // The store may close with the context while a read waits.
  QPointer<PreferencesStore> store_;
};

}  // namespace quorvex
