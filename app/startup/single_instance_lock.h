#pragma once
// One client process per data folder: an exclusive, non-blocking lock on
// "Quorvex.lock" in the support folder, held by an open descriptor until the
// process ends. A second instance finds it held and leaves; a lock that
// cannot be taken for any other reason lets the client start without
// authority and keeps trying in the background.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>

#include "models/enums/startup_enums.h"

namespace quorvex {

class AppContext;

inline const QString kSingleInstanceLockFileName = QStringLiteral("Quorvex.lock");

SingleInstanceGateDecision decideSingleInstanceGate(SingleInstanceLockResult result);

// Operating-system lock error codes that mean "someone else holds it".
bool isContendedLockError(int osError);

class SingleInstanceLock {
 public:
  // Where the lock file's folder comes from; by default the support folder.
  using FolderSource = std::function<QCoro::Task<QString>()>;

  explicit SingleInstanceLock(AppContext& context);
  ~SingleInstanceLock();

  void setFolderSource(FolderSource source);

  // One attempt; never throws. Quiet lowers the expected failures to debug.
  QCoro::Task<SingleInstanceLockResult> tryAcquire(bool quiet = false);
  bool held() const { return fd_ >= 0; }

  // False once start-up went on without the lock, for the rest of the process.
  bool isAuthoritative() const { return !*authorityUncertain_; }

  // The start-up step: acquired -> proceed; contended -> exitDuplicate (the
  // caller ends the process); error -> proceedWithWarning with the
  // background retry started.
  QCoro::Task<SingleInstanceGateDecision> acquireAtStartup();

  // Attempts made by the background retry so far.
  int backgroundAttempts() const { return *attempts_; }

 private:
  QCoro::Task<QString> lockFolder();

  AppContext* context_;
  FolderSource folderSource_;
  int fd_ = -1;
  std::shared_ptr<bool> authorityUncertain_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<int> attempts_ = std::make_shared<int>(0);
};

// The pause before background attempt n (1-based): 250 ms, 1 s, 5 s, 30 s, then 60 s.
std::chrono::milliseconds singleInstanceRetryDelay(int attempt);

bool isSingleInstanceAuthoritative();

}  // namespace quorvex
