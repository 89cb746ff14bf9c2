#pragma once
// 64-bit identifiers that grow with time: milliseconds since 2024-01-01 in
// bits 22 and up, worker 1 in bits 12-21, a 12-bit sequence below. A clock
// that steps back does not stop id creation: ids continue from the last one
// issued, so they still grow and never repeat within the process.
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace quorvex {

class AppContext;
struct Profile;

inline constexpr qint64 kTimeOrderedIdEpochMs = 1704067200000;  // 2024-01-01T00:00:00Z

class TimeOrderedIdGenerator {
 public:
  // Wall-clock milliseconds since the Unix epoch.
  using WallMs = std::function<qint64()>;

  explicit TimeOrderedIdGenerator(AppContext& context);
  explicit TimeOrderedIdGenerator(WallMs wallMs);

  qint64 next();

 private:
  WallMs wallMs_;
  qint64 workerNumber_ = 1;
  qint64 lastMs_ = -1;
  qint64 sequence_ = 0;
};

TimeOrderedIdGenerator& sharedTimeOrderedIdGenerator();
qint64 nextTimeOrderedId(TimeOrderedIdGenerator& generator);
inline qint64 nextTimeOrderedId() {
  return nextTimeOrderedId(sharedTimeOrderedIdGenerator());
}

// A new profile record: a fresh id, daily automatic updates, standard
// overwrite, nothing selected or unfolded.
Profile newProfile(std::optional<QString> label = std::nullopt,
                   std::optional<QString> url = std::nullopt);

}  // namespace quorvex
