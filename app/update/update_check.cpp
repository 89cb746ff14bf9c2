/*
 * Turns the server's update answer into checked values and decides what the user is offered. A
 * check runs from the request through parsing, the revocation registry and the comparison with the
 * running build to an outcome; the automatic, manual and hint-driven callers then bring the stored
 * hint and the badge in line with it, and two of them may open the dialog. A revocation travels
 * the other way and clears what session, store, badge and notice hold for that build. The
 * coroutines share latestConfirmed_, service_ and the stored hint, and the registry is loaded
 * before a server answer is tested against it.
 */
#include "foundation/async/failure.h"
#include "update/update_check.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QUrl>

#include "foundation/app_version.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "update/post_update_notice.h"
#include "update/update_services.h"
#include "update/update_state_store.h"
#include "update/update_status.h"

namespace quorvex {
namespace {

constexpr int kMaxVersionChars = 64;
constexpr int kMaxChangelogChars = 16 * 1024;
constexpr int kMaxAddressChars = 2048;
constexpr int kMaxDigestChars = 128;
constexpr int kMaxMirrors = 16;
constexpr int kMaxArchEntries = 16;

// A missing or non-text value reads as empty and a long one is cut at the limit, so optional
// fields cannot make the whole answer fail.
QString boundedText(const Json& object, const char* key, int limit) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>()).left(limit);
}

// An integer or a decimal text; anything else reads 0.
qint64 integer(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  // A floating-point number such as 12.0 is no integer to the JSON library and falls through to 0.
  if (it->is_number_integer()) return it->get<qint64>();
  if (it->is_string()) {
    bool ok = false;
    const qint64 value = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
    return ok ? value : 0;
  }
  return 0;
}

QString address(const Json& object, const char* key) {
  const QString value = boundedText(object, key, kMaxAddressChars);
  return isWebAddress(value) ? value : QString();
}

QStringList addresses(const Json& object, const char* key) {
  QStringList out;
  if (!object.is_object()) return out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const Json& element : *it) {
    if (out.size() >= kMaxMirrors) break;
    const QString value = element.is_string() ? QString::fromStdString(element.get<std::string>())
                                              : QString::fromStdString(element.dump());
    // A refused entry stays in the list as an empty string and counts towards the 16;
    // firstNonEmpty() later steps over it.
    out << (isWebAddress(value) && value.size() <= kMaxAddressChars ? value : QString());
  }
  return out;
}

// A missing or mistyped member becomes an empty object, so the field readers can be called on the
// result without further tests.
Json member(const Json& object, const char* key) {
  if (!object.is_object()) return Json::object();
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : Json::object();
}

qint64 decimalOrZero(const QString& value) {
  bool ok = false;
  const qint64 number = value.toLongLong(&ok);
  return ok ? number : 0;
}

QString firstNonEmpty(const QString& first, const QStringList& rest) {
  if (!first.isEmpty()) return first;
  for (const QString& candidate : rest)
    if (!candidate.isEmpty()) return candidate;
  return {};
}

// Gives the second half of the key that resolveArchDownload() looks up, such as "linux-x64"; an
// architecture not listed here keeps Qt's own name.
QString archKey() {
  const QString cpu = QSysInfo::currentCpuArchitecture();
  if (cpu == QLatin1String("x86_64")) return QStringLiteral("x64");
  if (cpu == QLatin1String("arm64")) return QStringLiteral("arm64");
  return cpu;
}

}  // namespace

// Compares up to three dotted numbers and then the build after the plus sign, with absent parts as
// 0. "1.2+5" becomes 1, 2, 0, 5, so it is above "1.2" and below "1.2.1". A fourth dotted part is
// ignored; text that is not a number throws.
int compareVersionNames(const QString& a, const QString& b) {
  auto parts = [](const QString& name) {
    const QString core = name.section(QLatin1Char('+'), 0, 0);
    const QStringList pieces = core.split(QLatin1Char('.'));
    std::array<qint64, 4> out{0, 0, 0, 0};
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
      bool ok = false;
      out[i] = pieces[i].toLongLong(&ok);
      // toLongLong() accepts a sign, so "1.-2" would parse as a negative part without the separate
      // test.
      if (!ok || pieces[i].startsWith(QLatin1Char('+')) || pieces[i].startsWith(QLatin1Char('-')))
        throw UpdateCheckException("version name does not parse: " + name.left(kMaxVersionChars).toStdString());
    }
    if (name.contains(QLatin1Char('+'))) {
      bool ok = false;
      // Takes everything after the first plus sign, so "1.0+2+3" leaves "2+3" and throws, as does
      // an empty build in "1.0+".
      out[3] = name.section(QLatin1Char('+'), 1).toLongLong(&ok);
      if (!ok) throw UpdateCheckException("build number does not parse: " + name.left(kMaxVersionChars).toStdString());
    }
    return out;
  };
  const auto x = parts(a);
  const auto y = parts(b);
  for (int i = 0; i < 4; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// Throws when the version, the version code or a given update type is unusable, since the later
// decisions rest on them. The remaining fields fall back to empty or 0 and leave the choice to
// pickInstallerUrl().
UpdateInfo parseUpdateInfo(const Json& data) {
  if (!data.is_object()) throw UpdateCheckException("update answer is not an object: " + jsonKindName(data).toStdString());
  UpdateInfo info;
  const auto version = data.find("version");
  if (version == data.end() || !version->is_string() ||
      version->get<std::string>().size() > static_cast<size_t>(kMaxVersionChars))
    throw UpdateCheckException("update answer has no usable version name");
  info.version = QString::fromStdString(version->get<std::string>());
  // Comparing the name with itself is done for the exception alone: a name that cannot be parsed
  // fails here and not in a later comparison.
  compareVersionNames(info.version, info.version);
  info.version_code = integer(data, "version_code");
  if (info.version_code < 1) throw UpdateCheckException("update answer has a version code below 1");
  // Without the key the default of UpdateInfo stands. A key whose value is not text reads as empty
  // and is refused as an unknown type.
  if (data.contains("update_type")) {
    const QString type = boundedText(data, "update_type", 32);
    if (type != QLatin1String("required") && type != QLatin1String("silent") && type != QLatin1String("recommended"))
      throw UpdateCheckException("update answer has an unknown update type");
    info.update_type = type;
  }
  info.changelog = boundedText(data, "changelog", kMaxChangelogChars);
  const Json download = member(data, "download");
  info.url = address(download, "url");
  info.mirrors = addresses(download, "mirrors");
  info.file_size = integer(download, "file_size");
  info.sha256 = boundedText(download, "sha256", kMaxDigestChars);
  info.fallback_page = address(data, "fallback_page");
  const Json portable = member(data, "portable_download");
  info.portableUrl = address(portable, "url");
  info.portableSha256 = boundedText(portable, "sha256", kMaxDigestChars);
  info.portableFileSize = integer(portable, "file_size");
  const auto arch = data.find("arch_downloads");
  if (arch != data.end() && arch->is_object()) {
    // The limit counts accepted entries, so skipped ones use up none of the 16.
    for (auto it = arch->begin(); it != arch->end() && info.arch_downloads.size() < size_t(kMaxArchEntries); ++it) {
      if (!it->is_object()) continue;
      ArchDownload entry{address(*it, "url"), boundedText(*it, "sha256", kMaxDigestChars), addresses(*it, "mirrors")};
      // An entry needs a usable main address; its mirrors alone do not keep it.
      if (entry.url.isEmpty()) continue;
      info.arch_downloads.emplace(QString::fromStdString(it.key()).left(32), std::move(entry));
    }
  }
  return info;
}

// Unknown text ranks 0, below "normal", while normaliseUrgency() turns the same text into
// "normal". Both ignore case.
int urgencyRank(const QString& urgency) {
  const QString u = urgency.toLower();
  if (u == QLatin1String("critical")) return 3;
  if (u == QLatin1String("urgent")) return 2;
  if (u == QLatin1String("normal")) return 1;
  return 0;
}

QString normaliseUrgency(const QString& urgency) {
  const QString u = urgency.toLower();
  return u == QLatin1String("urgent") || u == QLatin1String("critical") ? u : QStringLiteral("normal");
}

// Requires a host as well as the scheme, so an address with a web scheme but nothing to connect to
// is refused. It does not look at which host it is; isOpenableAddress() does that.
bool isWebAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

// Meant for log lines: the query, the fragment and the user information are removed, while host
// and path stay readable.
QString redactedAddress(const QString& address) {
  QUrl url(address);
  if (!url.isValid()) return QStringLiteral("<invalid address>");
  return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// The first source with an address wins: portable, architecture, general download, fallback page.
// Within a download the main address goes before its mirrors. The returned source tells the caller
// which kind it got, and none comes with an empty address.
InstallerAddress pickInstallerUrl(const UpdateInfo& info, const std::optional<ArchDownload>& arch,
                                  bool preferPortable) {
  // The portable build is taken only together with its digest; without one the choice moves on to
  // the other downloads.
  if (preferPortable && !info.portableUrl.isEmpty() && !info.portableSha256.isEmpty())
    return {RecoveryUrlSource::portable, info.portableUrl};
  if (arch) {
    const QString first = firstNonEmpty(arch->url, arch->mirrors);
    if (!first.isEmpty()) return {RecoveryUrlSource::arch, first};
  }
  const QString first = firstNonEmpty(info.url, info.mirrors);
  if (!first.isEmpty()) return {RecoveryUrlSource::download, first};
  if (!info.fallback_page.isEmpty()) return {RecoveryUrlSource::fallbackPage, info.fallback_page};
  return {RecoveryUrlSource::none, {}};
}

std::optional<ArchDownload> resolveArchDownload(const UpdateInfo& info) {
  const auto it = info.arch_downloads.find(QStringLiteral("linux-") + archKey());
  if (it != info.arch_downloads.end()) return it->second;
  return std::nullopt;
}

// Changes neither the state nor the active version code, so the calls in dispatchOffer() and the
// hint path have no effect here beyond this log line.
void UpdateService::startBackgroundDownload(const UpdateInfo&) const {
  appLog(QStringLiteral("[UpdateService] startBackgroundDownload skipped on Linux (browser-only install; "
                        "predownload has no consumer)"));
}

UpdateController::UpdateController(std::shared_ptr<UpdateStateStore> store, UpdateRevocationRegistry* registry,
                                   UpdateControllerJoins joins)
    : store_(std::move(store)),
      registry_(registry),
      notice_(joins.postUpdateNotice),
      supportUrl_(std::move(joins.supportUrl)),
      notice_text_(std::move(joins.notice)),
      runningVersion_([] { return applicationVersionNumber(QStringLiteral("0.0.0")); }),
      runningBuild_([] { return applicationBuildNumber(QStringLiteral("0")); }) {}

void UpdateController::setRunningBuild(std::function<QString()> version, std::function<QString()> build) {
  runningVersion_ = std::move(version);
  runningBuild_ = std::move(build);
}

// Without a registry nothing counts as revoked. The gate "in-memory" selects a different registry
// query; other gate names are handed on to the registry.
bool UpdateController::revoked(qint64 versionCode, const QString& gate) const {
  if (!registry_) return false;
  return gate == QLatin1String("in-memory") ? registry_->isRevokedInMemory(versionCode)
                                            : registry_->isRevoked(versionCode, gate);
}

// An unreadable or negative build becomes 0, which callers treat as unknown and exclude with tests
// such as build > 0.
qint64 UpdateController::runningBuildNumber() const { return std::max<qint64>(0, decimalOrZero(runningBuild_())); }

// Throws when the request fails or its answer is malformed, and checkOutcome() turns that into a
// failed check. A null answer, a revoked build and one that is not newer all end in the same
// default outcome.
QCoro::Task<UpdateCheckOutcome> UpdateController::rawCheck() {
  if (!request_) throw UpdateCheckException("no update-check request is joined");
  auto sent = request_(false);
  const ApiEnvelope envelope = co_await std::move(sent);
  if (!envelope.ok()) throw UpdateCheckException(envelope.message.left(200).toStdString());
  if (envelope.data.is_null()) co_return UpdateCheckOutcome{};
  if (!envelope.data.is_object())
    throw UpdateCheckException("update answer is not an object: " + jsonKindName(envelope.data).toStdString());
  const auto has = envelope.data.find("has_update");
  // Only a JSON boolean true counts as an update; the text "true" or the number 1 does not.
  if (has != envelope.data.end() && has->is_boolean() && has->get<bool>()) {
    const UpdateInfo info = parseUpdateInfo(envelope.data);
    if (registry_) {
      auto loading = registry_->ensureLoaded();
      co_await std::move(loading);
    }
    if (revoked(info.version_code, QStringLiteral("checker"))) co_return UpdateCheckOutcome{};
    const int c = compareVersionNames(info.version, runningVersion_());
    // With equal names the build decides: running 1.4.0 build 120 is offered 1.4.0 with code 125.
    // An offered 1.3.9 is turned down even with code 200, because the name is compared first.
    if (c > 0 || (c == 0 && runningBuildNumber() < info.version_code))
      co_return UpdateCheckOutcome{UpdateCheckKind::updateAvailable, info, {}};
  }
  co_return UpdateCheckOutcome{};
}

// Asks what this client already knows when the server reports nothing new: first the stored hint,
// then a download that is held. A failing store read skips the first source and still lets the
// second answer.
QCoro::Task<bool> UpdateController::hasHigherKnownVersionThan(qint64 build) {
  if (store_) {
    try {
      auto loading = store_->loadPendingUpdateHint();
      const std::optional<PendingUpdateHint> hint = co_await std::move(loading);
      // Revoked builds are left out, or a withdrawn version would keep contradicting the server's
      // answer.
      if (hint && hint->versionCode > build && !revoked(hint->versionCode, QStringLiteral("in-memory"))) co_return true;
    } catch (...) {
      appLog(QStringLiteral("[UpdateService] _hasHigherKnownVersionThan: 读 pendingUpdateHint 失败: %1"
                            "(跳过该源,不影响其它源)")
                 .arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
  const UpdateDownloadState s = service_.state;
  const bool held = s == UpdateDownloadState::downloading || s == UpdateDownloadState::verifying ||
                    s == UpdateDownloadState::paused || s == UpdateDownloadState::ready;
  co_return held && service_.activeVersionCode > build &&
      !revoked(service_.activeVersionCode, QStringLiteral("in-memory"));
}

QCoro::Task<UpdateCheckOutcome> UpdateController::checkOutcome() {
  UpdateCheckOutcome outcome;
  try {
    auto raw = rawCheck();
    outcome = co_await std::move(raw);
  } catch (...) {
    const QString error = describeException(std::current_exception());
    appLog(QStringLiteral("[UpdateService] checkForUpdateOutcome failed: ") + error);
    co_return UpdateCheckOutcome{UpdateCheckKind::updateCheckFailed, std::nullopt, error};
  }
  // Reached only after the server has answered; a failed check returns above and leaves both the
  // status and latestConfirmed_ as they were.
  if (status_) status_->setChecked();
  if (outcome.kind == UpdateCheckKind::updateAvailable) {
    if (!revoked(outcome.info->version_code, QStringLiteral("confirmed-write")))
      latestConfirmed_ = outcome.info->version_code;
    co_return outcome;
  }
  const qint64 build = runningBuildNumber();
  auto higher = hasHigherKnownVersionThan(build);
  // Build 0 means the running build is unknown. Any hint with a positive code would look higher
  // than that, so the local sources are not allowed to overrule the server then.
  if (build > 0 && co_await std::move(higher)) {
    appLog(QStringLiteral("[UpdateService] checkOutcome: server 无更新,但本地已知更高版本(hint/下载/快照任一,"
                          "疑 S3 从库延迟)→ NonAuthoritativeDemote,不清红点 / 不归零权威"));
    co_return UpdateCheckOutcome{UpdateCheckKind::nonAuthoritativeDemote, std::nullopt, {}};
  }
  // Nothing known locally contradicts the server, so the confirmed version is reset along with the
  // answer.
  latestConfirmed_ = 0;
  co_return outcome;
}

// Callers wait on the task from flight_ and not on a run of their own. Errors of the request
// already arrive as an outcome from checkOutcome(); the catch turns whatever else is thrown into
// one too, so callers need no handler for a failed check.
QCoro::Task<UpdateCheckOutcome> UpdateController::checkForUpdateOutcome() {
  SharedTask<UpdateCheckOutcome> shared = flight_.run([this] { return checkOutcome(); });
  try {
    co_return co_await shared;
  } catch (...) {
    const QString error = describeException(std::current_exception());
    appLog(QStringLiteral("[UpdateService] checkForUpdateOutcome single-flight failed: ") + error, LogLevel::warning);
    co_return UpdateCheckOutcome{UpdateCheckKind::updateCheckFailed, std::nullopt, error};
  }
}

// Unlike rawCheck() it does not compare with the running build, so the latest release comes back
// even when it is already installed. Failed requests, null data, unusable answers and revoked
// builds all give an empty result.
QCoro::Task<std::optional<UpdateInfo>> UpdateController::fetchLatestInfo() {
  try {
    if (!request_) throw UpdateCheckException("no update-check request is joined");
    auto sent = request_(true);
    const ApiEnvelope envelope = co_await std::move(sent);
    if (!envelope.ok() || envelope.data.is_null()) co_return std::nullopt;
    std::optional<UpdateInfo> info = parseUpdateInfo(envelope.data);
    if (registry_) {
      auto loading = registry_->ensureLoaded();
      co_await std::move(loading);
    }
    if (revoked(info->version_code, QStringLiteral("fetchLatestInfo"))) info.reset();
    co_return info;
  } catch (...) {
    appLog(QStringLiteral("[UpdateService] fetchLatestInfo failed: ") + describeException(std::current_exception()));
    co_return std::nullopt;
  }
}

void UpdateController::attachRevocations(UpdateStatus* status) {
  status_ = status;
  if (!registry_) return;
  UpdateRevocationRegistry* registry = registry_;
  // The hook captures the registry pointer and not this, so it does not depend on the controller
  // when the store calls it.
  if (store_) store_->setUpdateHintAdmissionHook([registry](qint64 build) { return !registry->isRevoked(build, QStringLiteral("hint")); });
  registry_->addListener([this](qint64 versionCode) {
    // Dropped at once, before the coroutine below first waits, so that
    // consumePendingUpdateHintIfAny() cannot offer the revoked build from the cache meanwhile.
    if (cachedUpdateInfo && cachedUpdateInfo->version_code == versionCode) cachedUpdateInfo.reset();
    // A QCoro task runs on after its Task object is destroyed, so the listener can return without
    // waiting for the stores.
    auto applying = applyRevocation(versionCode);
    Q_UNUSED(applying);
  });
}

QCoro::Task<QString> UpdateController::revokeVersion(qint64 versionCode) {
  // Worked out before the reset below sets the active code to 0; afterwards the dropped download
  // could no longer be told from an unrelated one.
  QString answer = service_.activeVersionCode == versionCode && versionCode > 0 ? QStringLiteral("dropped-active")
                                                                                : QStringLiteral("not-active");
  if (service_.activeVersionCode == versionCode) {
    service_.activeVersionCode = 0;
    service_.state = UpdateDownloadState::idle;
  }
  if (!store_) co_return answer + QStringLiteral("/no-snapshot");
  auto clearing = store_->clearPendingDownloadMetaIfVersion(versionCode);
  const bool cleared = co_await std::move(clearing);
  co_return answer + (cleared ? QStringLiteral("/meta-cleared") : QStringLiteral("/meta-clear-failed"));
}

// Clears one build from the session, the hint, the confirmed version, the skip tag and the
// notice's marker, and collects a word on each for the log. The steps compare with v before
// clearing, so the repeat at each start-up leaves the state of other builds alone.
QCoro::Task<QString> UpdateController::applyRevocation(qint64 v) {
  QStringList results;
  auto session = revokeVersion(v);
  results << QStringLiteral("session=") + co_await std::move(session);
  if (store_) {
    auto hint = store_->clearPendingUpdateHintIfVersion(v);
    results << QStringLiteral("hint=") + (co_await std::move(hint) ? QStringLiteral("ok") : QStringLiteral("clear-failed"));
  }
  results << QStringLiteral("confirmed=") + (latestConfirmed_ == v ? QStringLiteral("zeroed") : QStringLiteral("other"));
  if (latestConfirmed_ == v) latestConfirmed_ = 0;
  // The plus sign belongs to the comparison: a tag ending in "+125" matches 125 but not 25.
  const bool skipped = skippedVersionTag.endsWith(QStringLiteral("+%1").arg(v));
  if (skipped) skippedVersionTag.clear();
  results << QStringLiteral("skipped=") + (skipped ? QStringLiteral("cleared") : QStringLiteral("other"));
  results << QStringLiteral("invalidArtifact=ok");
  if (notice_) {
    // Passing v limits the removal to a marker of this build and keeps a notice that is shown for
    // another one.
    auto marker = notice_->clearPostUpdateMarker(QStringLiteral("revoked"), v);
    const bool ok = co_await std::move(marker);
    results << QStringLiteral("postUpdateMarker=") + (ok ? QStringLiteral("ok") : QStringLiteral("clear-failed"));
  }
  // Has to follow the clearing of the hint and the session, since the badge is computed from both.
  auto badge = reloadBadge();
  co_await std::move(badge);
  // An open dialog of that build turns expired.
  notifyChanged();
  const QString line = results.join(QLatin1Char(' '));
  appLog(QStringLiteral("[update-revoke] applied v%1: %2").arg(v).arg(line));
  co_return line;
}

// Computes the badge anew from the stored hint and the download state instead of adjusting it, so
// callers change those two first and then call this.
QCoro::Task<> UpdateController::reloadBadge() {
  if (!status_ || !store_) co_return;
  try {
    auto loading = store_->loadPendingUpdateHint();
    const std::optional<PendingUpdateHint> hint = co_await std::move(loading);
    const bool hasUpdate = hint && !revoked(hint->versionCode, QStringLiteral("in-memory"));
    const bool ready = service_.state == UpdateDownloadState::ready &&
                       !revoked(service_.activeVersionCode, QStringLiteral("in-memory"));
    status_->setFound(ready, hasUpdate);
  } catch (...) {
    appLog(QStringLiteral("[UpdateBadgeNotifier] _reload failed: %1; keeping last UI state, will retry on next refresh")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

// Two independent steps: the download snapshot is dropped, then the known revocations are applied
// again. An error in the first is logged and does not keep the second from running.
QCoro::Task<> UpdateController::startupStep() {
  if (store_) {
    try {
      auto reading = store_->getPendingDownloadMetaRaw();
      const std::optional<QString> raw = co_await std::move(reading);
      if (raw) {
        // Compared by its text, so a snapshot written meanwhile is kept.
        auto clearing = store_->clearPendingDownloadMetaIfRawEquals(*raw);
        if (co_await std::move(clearing))
          appLog(QStringLiteral("[UpdateService] hydrate: stored download snapshot dropped (browser-only install)"));
      }
    } catch (...) {
      appLog(QStringLiteral("[UpdateService] hydrate failed: ") + describeException(std::current_exception()), LogLevel::warning);
    }
  }
  if (!registry_) co_return;
  try {
    auto loading = registry_->ensureLoaded();
    co_await std::move(loading);
    // The codes are copied first because applyRevocation() suspends, and a change to the
    // tombstones during that time could invalidate the iteration.
    QList<qint64> codes;
    for (const auto& [code, stone] : registry_->tombstones()) codes << code;
    if (codes.isEmpty()) co_return;
    appLog(QStringLiteral("[update-revoke] startup reconcile over %1 tombstone(s)").arg(codes.size()));
    for (qint64 code : codes) {
      auto applying = applyRevocation(code);
      co_await std::move(applying);
    }
  } catch (...) {
    appLog(QStringLiteral("[update-revoke] reconcile failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// What a check's answer leaves behind, for the automatic and the manual
// check alike: the stored hint follows the service, then the badge.
QCoro::Task<> UpdateController::keepCheckOutcome(UpdateCheckOutcome outcome) {
  // A failed or non-authoritative outcome matches neither branch, so the hint stays and only the
  // badge is refreshed.
  if (store_ && outcome.kind == UpdateCheckKind::noUpdate) {
    auto clearing = store_->clearPendingUpdateHint();
    co_await std::move(clearing);
  }
  if (store_ && outcome.kind == UpdateCheckKind::updateAvailable && outcome.info) {
    // This path has no earlier urgency at hand and stores "normal";
    // consumePendingUpdateHintIfAny() keeps the urgency of the hint it started from.
    auto saving = store_->savePendingUpdateHint(QStringLiteral("normal"), outcome.info->version_code);
    co_await std::move(saving);
  }
  auto reloading = reloadBadge();
  co_await std::move(reloading);
}

// Returns true when no refresh is set, so the check goes ahead. A refresh that throws is logged
// with the caller's own prefix and gives false, on which both callers give up.
QCoro::Task<bool> UpdateController::awaitRefreshes(QString failureLine) {
  if (!refreshesBeforeCheck) co_return true;
  try {
    auto refreshing = refreshesBeforeCheck();
    co_await std::move(refreshing);
    co_return true;
  } catch (...) {
    appLog(failureLine + describeException(std::current_exception()), LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> UpdateController::autoCheckUpdate(std::function<int(int lo, int hi)> random) {
  const int extra = random ? random(0, 149) : 0;
  // Taken before the first suspension: once the controller may be gone, reading the member alive_
  // itself would already touch the destroyed object.
  const std::weak_ptr<bool> alive = alive_;
  auto refreshed = awaitRefreshes(QStringLiteral("[controller] autoCheckUpdate failed: "));
  if (!co_await std::move(refreshed) || alive.expired()) co_return;
  try {
    // Waits 30 s plus the random part: a draw of 149 gives 179 s, and without a random source it
    // is 30 s flat. The spread keeps clients started together from asking the server at the same
    // moment.
    auto waiting = appClock().sleep(std::chrono::milliseconds((30 + extra) * 1000LL));
    co_await std::move(waiting);
  } catch (...) {
    co_return;  // the client is closing
  }
  if (alive.expired()) co_return;
  auto checking = checkForUpdateOutcome();
  const UpdateCheckOutcome outcome = co_await std::move(checking);
  try {
    switch (outcome.kind) {
      case UpdateCheckKind::updateCheckFailed:
        appLog(QStringLiteral("[controller] autoCheckUpdate failed: %1; leaving pendingUpdateHint intact for retry")
                   .arg(outcome.error),
               LogLevel::warning);
        break;
      case UpdateCheckKind::nonAuthoritativeDemote:
        appLog(QStringLiteral("[update] autoCheck: server 无更新但本地有更高待安装版本(非权威 demote)→ 保留红点,不清"));
        break;
      case UpdateCheckKind::noUpdate:
      case UpdateCheckKind::updateAvailable:
        break;
    }
    auto keeping = keepCheckOutcome(outcome);
    co_await std::move(keeping);
    // The offer comes after the hint is stored, so an offer that dispatchOffer() suppresses still
    // shows on the badge.
    if (outcome.kind == UpdateCheckKind::updateAvailable && !alive.expired()) dispatchOffer(*outcome.info);
  } catch (...) {
    appLog(QStringLiteral("[controller] autoCheckUpdate failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// Follows up a hint left by an earlier check. It clears the hint if this build has reached it,
// offers the cached details if they match, and otherwise asks the server again before showing
// anything.
QCoro::Task<> UpdateController::consumePendingUpdateHintIfAny() {
  if (!store_) co_return;
  const std::weak_ptr<bool> alive = alive_;
  try {
    auto loading = store_->loadPendingUpdateHint();
    const std::optional<PendingUpdateHint> hint = co_await std::move(loading);
    if (!hint || hint->versionCode <= 0 || alive.expired()) co_return;
    const qint64 local = runningBuildNumber();
    // Local build 125 clears a hint for 125 or lower. An unknown build, 0, fails the first test
    // and never counts as having reached the hint.
    if (local >= 1 && local >= hint->versionCode) {
      // This build has reached the hinted one: nothing is left to offer.
      auto clearing = store_->clearPendingUpdateHint();
      co_await std::move(clearing);
      auto reloading = reloadBadge();
      co_await std::move(reloading);
      co_return;
    }
    // With the window hidden the hint is left in place, so a later call can still offer it.
    if (windowVisible && !windowVisible()) co_return;
    // A cached answer for the same build saves the request. For a mandatory kind the call ends
    // here without opening the dialog.
    if (cachedUpdateInfo && cachedUpdateInfo->version_code == hint->versionCode &&
        !revoked(hint->versionCode, QStringLiteral("consume-cache"))) {
      if (!isMandatoryUpdateKind(cachedUpdateInfo->update_type)) dispatchOffer(*cachedUpdateInfo, true);
      co_return;
    }
    auto refreshed = awaitRefreshes(QStringLiteral("[controller] consume check failed: "));
    if (!co_await std::move(refreshed) || alive.expired()) co_return;
    auto checking = checkForUpdateOutcome();
    const UpdateCheckOutcome outcome = co_await std::move(checking);
    if (alive.expired()) co_return;
    switch (outcome.kind) {
      case UpdateCheckKind::updateCheckFailed:
        appLog(QStringLiteral("[controller] consume check failed: %1; leaving pendingUpdateHint intact").arg(outcome.error),
               LogLevel::warning);
        co_return;
      case UpdateCheckKind::nonAuthoritativeDemote:
        appLog(QStringLiteral("[update] consume: server 无更新但本地有更高待安装版本(非权威 demote)→ 保留红点,不清"));
        co_return;
      case UpdateCheckKind::noUpdate: {
        auto clearing = store_->clearPendingUpdateHint();
        co_await std::move(clearing);
        auto reloading = reloadBadge();
        co_await std::move(reloading);
        co_return;
      }
      case UpdateCheckKind::updateAvailable:
        break;
    }
    const UpdateInfo info = *outcome.info;
    // The server may by now name a newer build than the hint did, so the code is replaced while
    // the urgency is carried over.
    auto saving = store_->savePendingUpdateHint(hint->urgency, info.version_code);
    co_await std::move(saving);
    auto reloading = reloadBadge();
    co_await std::move(reloading);
    if (alive.expired()) co_return;
    // Mandatory kinds do not go through dispatchOffer() here, so no dialog opens for them on this
    // path.
    if (isMandatoryUpdateKind(info.update_type)) {
      if (!isSkipped(info)) service_.startBackgroundDownload(info);
      co_return;
    }
    dispatchOffer(info);
  } catch (...) {
    appLog(QStringLiteral("[controller] consumePendingUpdateHintIfAny failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// The tests run from the offer's own properties to the state of the window, and the first that
// applies names the result: a silent update that was also skipped reports suppressedSilent.
DispatchOutcome UpdateController::dispatchOffer(const UpdateInfo& info, bool openedFromCache) {
  const bool skipped = isSkipped(info);
  if (!skipped) service_.startBackgroundDownload(info);
  if (info.update_type == QLatin1String("silent")) return DispatchOutcome::suppressedSilent;
  if (skipped) return DispatchOutcome::suppressedSkipped;
  if (windowVisible && !windowVisible()) return DispatchOutcome::suppressedHidden;
  if (!showUpdateDialog) {
    appLog(QStringLiteral("[update] v%1: no update dialog is joined; offer kept on the badge").arg(info.version_code));
    return DispatchOutcome::failed;
  }
  // Marked last, when nothing else can suppress the offer. Marking earlier would let an offer held
  // back by a hidden window block the next one as a duplicate.
  if (!markDialogShowing(info.version_code)) return DispatchOutcome::suppressedDedup;
  showUpdateDialog(info, openedFromCache);
  return DispatchOutcome::shown;
}

// Opens no dialog itself; the caller gets the outcome to present. An error while storing the hint
// is logged and does not change the outcome, and a failed check returns before hint or badge are
// touched.
QCoro::Task<UpdateCheckOutcome> UpdateController::manualCheck() {
  auto checking = checkForUpdateOutcome();
  const UpdateCheckOutcome outcome = co_await std::move(checking);
  try {
    switch (outcome.kind) {
      case UpdateCheckKind::updateCheckFailed:
        co_return outcome;
      case UpdateCheckKind::nonAuthoritativeDemote:
        appLog(QStringLiteral("[update] manualCheck: server 无更新但本地有更高待安装版本(非权威 demote)→ 保留红点,中性提示"));
        break;
      case UpdateCheckKind::noUpdate:
      case UpdateCheckKind::updateAvailable:
        break;
    }
    auto keeping = keepCheckOutcome(outcome);
    co_await std::move(keeping);
  } catch (...) {
    appLog(QStringLiteral("[update] manualCheck: keeping the hint failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  co_return outcome;
}

// Opens the latest installer in the browser even if that version is already installed. The support
// address is the starting value and is replaced only when a release was found, has an address and
// passes isOpenableAddress(), so each failure on the way ends at the support page.
QCoro::Task<> UpdateController::recoveryOpenLatestInstaller() {
  const QString support = supportUrl_ ? supportUrl_() : QString();
  QString address = support;
  std::optional<qint64> versionCode;
  try {
    if (registry_) {
      auto loading = registry_->ensureLoaded();
      co_await std::move(loading);
    }
    auto fetching = fetchLatestInfo();
    const std::optional<UpdateInfo> info = co_await std::move(fetching);
    if (!info) {
      appLog(QStringLiteral("[UpdateService] recovery: fetchLatestInfo null (老 server / 无 status=1 记录?) → supportUrl fallback"),
             LogLevel::warning);
    } else {
      versionCode = info->version_code;
      // Portable builds are not considered here. The release's fallback page can also be picked,
      // and it then goes through the same host test as a download.
      const InstallerAddress picked = pickInstallerUrl(*info, resolveArchDownload(*info), false);
      if (picked.source == RecoveryUrlSource::none)
        appLog(QStringLiteral("[UpdateService] recovery: no installer URL in latest info → supportUrl fallback"),
               LogLevel::warning);
      else if (!isOpenableAddress(picked.url))
        appLog(QStringLiteral("[UpdateService] recovery: installer URL refused (not an https address of the "
                              "service): %1 → supportUrl fallback")
                   .arg(redactedAddress(picked.url)),
               LogLevel::warning);
      else
        address = picked.url;
    }
  } catch (...) {
    appLog(QStringLiteral("[UpdateService] recovery resolve failed: %1 → supportUrl fallback")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
    address = support;
  }
  // Asked once more under its own gate just before launching. versionCode is set as soon as a
  // release was found, so the message can appear even if the support address had already been
  // chosen.
  if (versionCode && revoked(*versionCode, QStringLiteral("recovery-launch"))) {
    address = support;
    if (notice_text_) notice_text_(QStringLiteral("该版本已被撤回,请重新检查更新。"));
  }
  bool opened = false;
  // An empty support address fails this test, and without a launcher nothing is tried; both leave
  // opened false and lead to the message below.
  if (isWebAddress(address) && launcher_) {
    try {
      auto launching = launcher_(address);
      opened = co_await std::move(launching);
    } catch (...) {
      appLog(QStringLiteral("[UpdateService] recovery launchUrl failed: ") + describeException(std::current_exception()),
             LogLevel::warning);
      if (notice_text_) notice_text_(QStringLiteral("浏览器打开失败,请前往官网下载安装包"));
      // Returns here because the block below would otherwise show the same message a second time.
      co_return;
    }
  }
  if (!opened) {
    appLog(QStringLiteral("[UpdateService] recovery launchUrl returned false: ") + redactedAddress(address),
           LogLevel::warning);
    if (notice_text_) notice_text_(QStringLiteral("浏览器打开失败,请前往官网下载安装包"));
  }
}

// Without a host list no address passes, and recoveryOpenLatestInstaller() then stays with the
// support address.
bool UpdateController::isOpenableAddress(const QString& address) const {
  return linkHosts_ && isServiceHostLink(address, linkHosts_());
}

// Takes the info by value, so the coroutine owns the address while it waits for the launcher. An
// exception from the launcher reaches the caller here, whereas the recovery path catches it.
QCoro::Task<bool> UpdateController::openFallbackPage(UpdateInfo info) {
  if (revoked(info.version_code, QStringLiteral("fallback-page"))) {
    appLog(QStringLiteral("[UpdateService] openFallbackPage refused: v%1 revoked").arg(info.version_code),
           LogLevel::warning);
    co_return false;
  }
  if (!isOpenableAddress(info.fallback_page) || !launcher_) {
    appLog(QStringLiteral("[UpdateService] openFallbackPage refused: not an https page of the service: ") +
               redactedAddress(info.fallback_page),
           LogLevel::warning);
    co_return false;
  }
  auto launching = launcher_(info.fallback_page);
  co_return co_await std::move(launching);
}

}  // namespace quorvex
