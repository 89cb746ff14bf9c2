#pragma once
// Older versions kept each profile as plaintext "<id>.yaml". The coordinator
// makes the one physical delete of such a file safe: never while the core
// reads it by its stable name (a reader claim) or while it is written, and
// never twice at once. The start-up cleanup removes plaintext and handoff
// files an earlier run left behind, within a fixed budget.
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"
#include "foundation/files/managed_temp.h"
#include "models/enums/secure_storage_enums.h"

namespace quorvex {

class AppContext;

inline constexpr std::chrono::milliseconds kLegacyRetireWait{3000};
inline constexpr std::chrono::milliseconds kStartupCleanupBudget{5000};
inline constexpr std::chrono::milliseconds kTransientMinAge{600'000};
inline constexpr int kResidueHandledLimit = 64;
inline constexpr int kResidueScanLimit = 4095;
inline constexpr std::chrono::milliseconds kResidueDeleteLimit{2000};

class LegacyPlaintextIoCoordinator {
 public:
  LegacyPlaintextIoCoordinator() = default;
  explicit LegacyPlaintextIoCoordinator(AppContext&) {}

  // Refused while a reader claim, a retirement or a profile writer exists.
  bool tryClaimReader(qint64 id);
  void releaseReader(qint64 id) { readers_.remove(id); }
  bool hasReaderClaim(qint64 id) const { return readers_.contains(id); }
  bool retireInFlight(qint64 id) const { return shared_->operations.contains(id); }
  bool retirementOwed(qint64 id) const { return shared_->owed.contains(id); }

  void beginProfileWriter(qint64 id) { writers_.insert(id); }
  void endProfileWriter(qint64 id) { writers_.remove(id); }
  void setBulkWriter(bool active) { bulkWriter_ = active; }

  // Waits up to `budget` for the retirement registered for the profile to
  // end; true when none is registered afterwards (none was, it ended, or
  // another one took its place), false while that very one still is.
  QCoro::Task<bool> waitForHolders(qint64 id, std::chrono::milliseconds budget);

  QCoro::Task<LegacyRetireOutcome> retireLegacyPlaintext(qint64 id, QString path);
  // The save pipeline's call; never fails.
  QCoro::Task<> coordinateLegacyRetire(qint64 id, QString path);

 private:
  struct Operation {
    quint64 number = 0;
    Completer<LegacyRetireOutcome> done;
  };
  struct Shared {
    QHash<qint64, std::shared_ptr<Operation>> operations;
    QSet<qint64> owed;
    quint64 counter = 0;
  };
  static QCoro::Task<> holderCompletion(std::shared_ptr<Operation> holder);
  static bool isStillRegisteredHolder(const Shared& shared, qint64 id, const std::shared_ptr<Operation>& holder);
  static void settle(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Operation>& op,
                     qint64 id, const QString& path, LegacyRetireOutcome outcome,
                     const QString& error);
  static QCoro::Task<LegacyRetireOutcome> waitFor(std::shared_ptr<Shared> shared,
                                                  std::shared_ptr<Operation> op, qint64 id,
                                                  QString path);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  QSet<qint64> readers_;
  QSet<qint64> writers_;
  bool bulkWriter_ = false;
};

// Whether a handoff file is in use (a live read handle, a ready pack, the
// channel's live set); installed by the secure profile store.
using ActiveSourceTest = std::function<bool(const QString& path)>;

// Run at start-up (with the legacy flat folder) and after a logout (without
// it); never fails.
QCoro::Task<> startupSecureStoreCleanup(bool includeLegacyFolder);

// Deletes handoff files in `homeFolder` that no one uses; at most 64 and
// at most 4,095 entries scanned, within `budget`.
QCoro::Task<> sweepHandoffResidue(QString homeFolder, std::chrono::milliseconds budget,
                                  ActiveSourceTest isActive);
QCoro::Task<ManagedTempSweepStats> sweepTransientYaml(std::chrono::milliseconds budget);
QCoro::Task<ManagedTempSweepStats> sweepLegacyFlat(std::chrono::milliseconds budget);

}  // namespace quorvex
