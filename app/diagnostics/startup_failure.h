#pragma once
// Explaining a failed start without a working application around it: the
// category of the failure, the guidance shown to the user, the actions of
// the failure screen, a digest that is safe to hand to support, and the
// record file "Quorvex_startup_failure.json" that outlives the process.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "foundation/json/json.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

class AppContext;

inline const QString kStartupFailureFileName = QStringLiteral("Quorvex_startup_failure.json");
inline constexpr int kStartupFailureRecordLimit = 16384;
inline constexpr std::chrono::milliseconds kStartupFailureWriteBudget{1500};
inline constexpr std::chrono::milliseconds kStartupDataDirBudget{750};

// An error as the analysis sees it: its type name and its text.
struct StartupError {
  QString typeName;
  QString text;
  // A malformed JSON text or another parse failure.
  bool isFormatError() const;
  static StartupError of(const std::exception_ptr& error);
};

struct StartupDeviceInfo {
  QString platform = QStringLiteral("linux");
  QString brand = QStringLiteral("Quorvex");
  QString version = QStringLiteral("unknown");
  QString build = QStringLiteral("unknown");
  std::optional<QStringList> detectedSecuritySoftware;
};

enum class StartupFailureActionKind {
  openInstallFolder,
  copyDiagnostics,
  contactSupport,
  openDataFolder,
  openSystemSettings,
  exit
};

struct StartupFailureAction {
  StartupFailureActionKind kind;
  QString label;
  bool operator==(const StartupFailureAction&) const = default;
};

StartupFailureAction startupFailureAction(StartupFailureActionKind kind);

struct StartupFailureAnalysis {
  StartupStage stage = StartupStage::unknown;
  StartupErrorCategory category = StartupErrorCategory::unknown;
  QString title;
  QString summary;
  QStringList causes;
  QStringList steps;
  QList<StartupFailureAction> actions;
  QString redactedDigest;
  bool operator==(const StartupFailureAnalysis&) const = default;
};

StartupErrorCategory classifyStartupError(StartupStage stage, const StartupError& error,
                                          const QString& platform);
AvGuidanceTier avGuidanceTier(StartupErrorCategory category, const StartupDeviceInfo& device);
QList<StartupFailureAction> startupFailureActions(StartupErrorCategory category,
                                                  const StartupDeviceInfo& device);
QString buildRedactedDigest(StartupStage stage, StartupErrorCategory category,
                            const StartupError& error, const QString& stackTrace,
                            const StartupDeviceInfo& device);
// Only the redaction rules over a whole text.
QString redactDigestText(QString text);
StartupFailureAnalysis analyzeStartupFailure(const StartupDeviceInfo& device,
                                             const StartupError& error,
                                             const QString& stackTrace, StartupStage stage);

struct StartupFailureRecord {
  qint64 timestampMs = 0;
  QString brand = QStringLiteral("Quorvex");
  QString version = QStringLiteral("unknown");
  QString buildId = QStringLiteral("unknown");
  QString platform = QStringLiteral("linux");
  QString stage;
  QString category;
  QString title;
  QString summary;
  QString redactedDigest;

  static StartupFailureRecord fromAnalysis(const StartupFailureAnalysis& analysis,
                                           qint64 timestampMs, const StartupDeviceInfo& device);
  // The file's text: compact JSON, the digest replaced by "{...truncated...}"
  // when the whole would exceed 16384 characters.
  QString encode() const;
  // None when the text is not such a record.
  static std::optional<StartupFailureRecord> decode(const QByteArray& bytes);
};

// Where the record goes: the data folder, or, when that is not known, a
// folder of this user only (never a fixed name in a shared folder).
class StartupFailureRecordPlace {
 public:
  // Yields the data folder or an empty text; by default the support folder.
  using DataDirReader = std::function<QCoro::Task<QString>()>;

  explicit StartupFailureRecordPlace(AppContext& context);
  void setDataDirReader(DataDirReader reader) { reader_ = std::move(reader); }
  // The data folder within 750 ms, else empty.
  QCoro::Task<QString> dataDir();

 private:
  AppContext* context_;
  DataDirReader reader_;
};

// The private fallback folder: $XDG_RUNTIME_DIR when it is ours and 0700,
// else "<cache folder>/Quorvex" under the home folder (created 0700).
// Empty when neither can be had.
QString privateFallbackFolder();

// Writes the record within 1.5 s; never throws. A write still running at
// the time-out goes on.
QCoro::Task<StartupFailureWriteOutcome> writeStartupFailureRecord(StartupFailureRecord record);

// The record an earlier start left, from the data folder or the fallback:
// only a regular file of this user, never followed through a link.
struct PreviousStartupFailure {
  QString path;
  StartupFailureRecord record;
};
QCoro::Task<std::optional<PreviousStartupFailure>> readPreviousStartupFailure();

}  // namespace quorvex
