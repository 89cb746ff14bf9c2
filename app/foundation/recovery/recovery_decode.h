#pragma once
// Reading a stored JSON object with repair: when the reader fails, the
// members that make it fail are dropped (each with a recovery notice, so the
// member takes its default) and the object is read again.
//
//   Tun tun = recoveryDecode<Tun>(object, "patchClashConfig.tun", &Tun::fromJson,
//                                 {"route-address"}, fallbackTun);
//
// Members are probed in order: a probe asks whether the reader succeeds on
// the members kept so far plus this one. A failing member that is an object
// is repaired inside (members one by one), a failing list keeps the items
// the reader accepts, unless its path is in `dropWhole` (relative to the
// base path) or the probe budget (500) is spent; otherwise it is dropped.
// The first 32 entries of a container are tried one by one, the rest
// together and, when refused, in halves (at most 64 range probes). Each
// dropped part is a note; values under secret-looking keys are logged only
// by their kind. When the repaired object still
// fails, a notice for the base path is raised and the fallback returned; with
// no fallback the first failure is thrown again. A decode that runs inside
// another decode on the same thread just runs the reader, so the outer one
// does the repair.
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

#include "foundation/async/failure.h"
#include "foundation/json/json.h"
#include "foundation/recovery/recovery_notices.h"
#include "foundation/recovery/salvage_log.h"
#include "foundation/recovery/sensitive_keys.h"

#include <vector>

namespace quorvex {
namespace recovery_detail {

inline constexpr int kProbeBudget = 500;
inline constexpr std::size_t kFirstPass = 32;
inline constexpr int kSplitBudget = 64;
inline constexpr int kNotesLogged = 20;

// One dropped part: its full dotted path, the value and whether it lies
// under a secret-looking key.
struct SalvageNote {
  QString path;
  Json value;
  bool sensitive = false;
};

struct Repair {
  Json object;
  QStringList dropped;  // full dotted paths
  std::vector<SalvageNote> notes;
  int probes = 0;
  bool budgetExhausted = false;
  // A container had more entries than the first pass tries one by one.
  bool containerLimit = false;
};

// The type-erased repair: `probe` answers whether the reader accepts a value.
Repair repairObject(const Json& object, const QString& basePath, const QSet<QString>& dropWhole,
                    const std::function<bool(const Json&)>& probe);

// Marks this thread as running a decode for the guard's life; `nested` says
// whether one was running already.
class ActiveDecode {
 public:
  ActiveDecode();
  ~ActiveDecode();
  ActiveDecode(const ActiveDecode&) = delete;
  ActiveDecode& operator=(const ActiveDecode&) = delete;
  bool nested() const { return nested_; }

 private:
  bool nested_ = false;
  bool marked_ = false;
};

// The summary and the note lines of one run (each once per process).
void summariseSalvage(const QString& basePath, const Repair& repair, const std::exception_ptr& strictError,
                      const Json& raw);
void logSalvageFailed(const QString& basePath, const std::exception_ptr& error, const std::exception_ptr& strictError,
                      const Json& raw);

}  // namespace recovery_detail

template <class R>
R recoveryDecode(const Json& object, const QString& basePath,
                 const std::function<R(const Json&)>& reader, const QSet<QString>& dropWhole = {},
                 std::optional<R> fallback = std::nullopt) {
  recovery_detail::ActiveDecode active;
  if (active.nested()) return reader(object);
  std::exception_ptr first;
  try {
    return reader(object);
  } catch (...) {
    first = std::current_exception();
  }
  auto probe = [&reader](const Json& candidate) {
    try {
      (void)reader(candidate);
      return true;
    } catch (...) {
      // A probe: a reader that refuses the candidate answers no.
      return false;
    }
  };
  const recovery_detail::Repair repair =
      recovery_detail::repairObject(object, basePath, dropWhole, probe);
  recovery_detail::summariseSalvage(basePath, repair, first, object);
  QList<RecoveryNotice> notices;
  for (const QString& path : repair.dropped) notices.push_back(RecoveryNotice{path, true});
  publishRecoveryNotices(notices);
  try {
    return reader(repair.object);
  } catch (...) {
    recovery_detail::logSalvageFailed(basePath, std::current_exception(), first, object);
    reportSettingsRecovery(basePath);
    if (fallback) return *std::move(fallback);
    std::rethrow_exception(first);
  }
}

}  // namespace quorvex
