#pragma once
// The configuration hand-off channel. On the hand-off leg the final YAML is
// sealed into an encrypted file in the home folder and the core is sent, in
// setupConfig, a descriptor naming the file with its one-time key; on the
// legacy leg the plaintext goes to the fixed file "config.yaml". The channel
// picks the leg per apply, learns per core connection whether the core
// really consumes descriptors, switches itself off for the rest of the
// process after a failure of the channel itself, and classifies the core's
// answer.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config_build/handoff_files.h"
#include "core/core_connection.h"
#include "foundation/async/budget.h"
#include "foundation/json/enum_desc.h"
#include "models/enums/core_enums.h"

namespace quorvex {

class AppContext;
class HandoffFileSide;

inline constexpr std::chrono::milliseconds kHandoffAdmission{1500};
inline constexpr std::chrono::milliseconds kHandoffCryptoCap{2000};
inline constexpr qsizetype kHandoffRawCodeUnits = 16'777'216;
inline constexpr std::chrono::milliseconds kSetupConfigWait{30'000};

inline constexpr const char* kHandoffConsumed = "@handoff:v1:consumed";
inline constexpr const char* kHandoffSuperseded = "@handoff:v1:superseded";
inline constexpr const char* kHandoffLegacyRequired = "@handoff:v1:legacy-required";

QV_MODULE_ENUM(HandoffConsumption, consumed, notConsumed, indeterminate);

struct HandoffDescriptor {
  int v = 1;
  QString name;
  QString format = QStringLiteral("gzip-aesgcm-v1");
  QString session;
  qint64 gen = 0;
  QString key;  // base64; lives only in the setupConfig request

  // "v=<v> name=<name> format=<format> session=<session> gen=<gen>"; never
  // the key.
  QString describe() const;
  QString printable() const { return QStringLiteral("HandoffDescriptor(") + describe() + ")"; }
  Json toJson() const;
};

struct PreparedHandoff {
  std::optional<HandoffDescriptor> descriptor;  // none: the legacy leg
  // The carrier written for this apply (also when the apply fell back).
  std::optional<QString> handoffPath;
  SessionToken connection;
  int fixedClaim = 0;
  Budget budget = Budget::fromNow(kApplyFixedBudget);
  qint64 authGen = 0;
  std::optional<QString> failure;  // "fixed-write-indeterminate", "owner-lost-indeterminate"
};

// The failure, "staged-nothing" without descriptor and claim, else none.
std::optional<QString> handoffFailureReason(const PreparedHandoff& prepared);

struct HandoffCapabilityVerdict {
  bool usable = false;
  std::optional<QString> reason;
};

struct HandoffTake {
  HandoffConsumption consumption = HandoffConsumption::notConsumed;
  bool tookConfig = false;
};

// What setupConfig carries besides the descriptor.
struct SetupSelection {
  Json selectedMap = Json::object();
  QString testUrl;
  QString floorSid;
  qint64 floorSeq = 0;
};

class HandoffChannel {
 public:
  explicit HandoffChannel(AppContext& context);

  // The accounts subsystem's answer to "is authGen the current account and
  // its session not invalidated". Until it is set no generation owns a
  // hand-off: the apply stops with an error line instead of writing for an
  // account nobody vouched for.
  void setOwnerCheck(std::function<bool(qint64)> check) { ownerCheck_ = std::move(check); }
  bool isHandoffOwnerCurrent(qint64 authGen) const;

  HandoffState capability() const { return capability_; }
  bool isCapableFor(const SessionToken& connection) const;
  HandoffCapabilityVerdict handoffCapabilityVerdict(const SessionToken& connection) const;
  std::optional<QString> handoffCompatReason(const SessionToken& connection) const {
    return handoffCapabilityVerdict(connection).reason;
  }
  bool shouldTryHandoff(const SessionToken& connection) const;
  const QString& sessionId();
  qint64 descriptorGen() const { return descriptorGen_; }

  // isCurrent answers true, false or none (none counts as true).
  using AttemptCheck = std::function<std::optional<bool>()>;
  QCoro::Task<PreparedHandoff> prepareHandoff(qint64 authGen, SessionToken connection,
                                              AttemptCheck isCurrent, std::string yaml);

  // setupConfig with a 30 s wait. No answer throws CoreTimeoutError; a
  // failed guard or a changed connection throw before anything is sent.
  QCoro::Task<QString> sendSetupConfig(std::weak_ptr<CoreConnection> link, SetupSelection selection,
                                       std::optional<HandoffDescriptor> descriptor,
                                       std::function<bool()> guard,
                                       std::optional<SessionToken> expected);

  HandoffReply classifyCoreReply(const QString& answer, const PreparedHandoff& prepared,
                                 const SessionToken& current);
  static HandoffTake readHandoffTake(const QString& answer, const PreparedHandoff& prepared);

  // Owner lost after preparing: drop the fixed file by claim and the
  // carrier, in the background.
  void abandonPreparedHandoff(const PreparedHandoff& prepared, QString note);
  QCoro::Task<> removeOwnHandoffFile(PreparedHandoff prepared);

  // Off for the rest of the process; a second call changes nothing.
  void disableHandoff(const QString& reason);
  // A setupConfig with a descriptor that got no answer.
  void tripNoReplyFuse(const PreparedHandoff& inFlight);

  // True when this apply may leave the fixed file alone.
  QCoro::Task<bool> probeFixedSuppression(SessionToken connection, QString path, Budget budget);
  // The prepared hand-off with the text in the fixed file and no
  // descriptor. Indeterminate or failed writes call `restoreSaved` and throw
  // HandoffStagingTimeoutException / HandoffNoUsableSourceException; a lost
  // owner throws HandoffOwnerLostException.
  QCoro::Task<PreparedHandoff> fallBackToFixedFile(PreparedHandoff prepared, FixedOwnerCheck owner,
                                                   std::string yaml, QString gate,
                                                   std::function<void()> restoreSaved);

  FixedConfigFile& fixed() { return fixed_; }
  HandoffFileSide& side() { return *side_; }

 private:
  AppContext& context_;
  HandoffFileSide* side_;
  FixedConfigFile fixed_;
  std::function<bool(qint64)> ownerCheck_;
  HandoffState capability_ = HandoffState::untried;
  SessionToken capableConnection_;
  std::optional<QString> capableFormat_;
  QString sessionId_;
  qint64 descriptorGen_ = 0;
};

}  // namespace quorvex
