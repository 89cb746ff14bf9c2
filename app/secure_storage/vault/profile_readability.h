#pragma once
// Whether a stored profile can still be read: its "<id>.bin" opens with the
// local data key (the encrypted last-good), or else a legacy "<id>.yaml"
// exists. Both probes mend an unfinished replace first, unless the profile
// is inside a mutation window.
//
// Held by shared pointer; its coroutines take that pointer, never `this`.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

#include "models/enums/secure_storage_enums.h"

namespace quorvex {

class InstallationIdentity;
class ProfileFileReader;
class ReadyRegistry;

class ProfileReadabilityProbe {
 public:
  using Self = std::shared_ptr<ProfileReadabilityProbe>;

  ProfileReadabilityProbe(ReadyRegistry* registry, ProfileFileReader* reader,
                          InstallationIdentity* identity)
      : registry_(registry), reader_(reader), identity_(identity) {}

  static QCoro::Task<ProfileReadability> probeEncryptedLastGood(Self self, qint64 id);
  static QCoro::Task<ProfileReadability> probeProfileReadability(Self self, qint64 id);

 private:
  enum class BinProbe { absent, usable, authCorrupt, formatCorrupt };
  static QCoro::Task<BinProbe> probeBin(Self self, qint64 id, QString* errorType);

  ReadyRegistry* const registry_;
  ProfileFileReader* const reader_;
  InstallationIdentity* const identity_;
};

}  // namespace quorvex
