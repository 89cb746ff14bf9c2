/*
 * Sorts the text of a failed write into full disk, exhausted quota or neither, and keeps the
 * latest storage failure of each site. A report goes through classifyStorageFailure first, and
 * texts that are no storage failure change nothing. Reports and resolves that change the list
 * raise the revision by one, which is what watchers observe. Failure counts are kept apart from
 * the current failures: resolving a site removes its record but leaves its count.
 */
#include "foundation/files/local_storage_failure_tracker.h"

#include <QRegularExpression>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

const QString kTag = QStringLiteral("[local-storage] ");

QString orNull(const std::optional<int>& v) {
  return v ? QString::number(*v) : QStringLiteral("null");
}
QString orNull(const std::optional<QString>& v) {
  return v ? *v : QStringLiteral("null");
}

// An absent number becomes a JSON null, so the key is still present in the snapshot.
nlohmann::ordered_json jsonOr(const std::optional<int>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Called from the catch blocks of the noexcept methods, which turn an exception into this log
// line.
void internalFailure(const QString& operation, const QString& error) {
  appLog(kTag + operation + QStringLiteral(" 内部异常,保持原状态: ") + error, LogLevel::warning);
}

}  // namespace

QString StorageFailureClassification::toString() const {
  return QStringLiteral("StorageFailureClassification(%1, osCode=%2)")
      .arg(memberName(kind), orNull(osCode));
}

Json StorageFailureTimeCodec::write(const QDateTime& at) {
  // The format carries no offset, so the time is converted to local time first; 45 ms is written
  // as ".045".
  return Json(at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString());
}

Json StorageFailureRecord::toJson() const {
  return rec::writeRecord(*this);
}

// The same number means different things per platform: 122 is a quota failure on linux and
// notStorage on macos, while 28 is noSpace on linux and notStorage on windows.
StorageFailureKind storageFailureKindForOsCode(int code, const QString& platform) {
  struct Row {
    const char* platform;
    std::initializer_list<int> noSpace;
    std::initializer_list<int> quota;
  };
  static const Row rows[] = {
      {"windows", {112, 39}, {1295}}, {"macos", {28}, {69}},    {"ios", {28}, {69}},
      {"linux", {28}, {122}},         {"android", {28}, {122}},
  };
  // These defaults hold for a platform name that is not in the table: 28 is noSpace and no code
  // means quota.
  std::initializer_list<int> noSpace = {28};
  std::initializer_list<int> quota = {};
  for (const auto& row : rows) {
    if (platform == QLatin1String(row.platform)) {
      noSpace = row.noSpace;
      quota = row.quota;
      break;
    }
  }
  if (std::find(noSpace.begin(), noSpace.end(), code) != noSpace.end())
    return StorageFailureKind::noSpace;
  if (std::find(quota.begin(), quota.end(), code) != quota.end()) return StorageFailureKind::quota;
  return StorageFailureKind::notStorage;
}

StorageFailureClassification classifyStorageFailure(const QString& errorText,
                                                    const QString& platform) {
  // Matches the "errno = <n>" that FileSystemError writes into its text, with or without spaces
  // around the sign. A text can hold several codes when one failure quotes another.
  static const QRegularExpression codePattern(QStringLiteral(R"(errno\s*=\s*(\d+)(?!\d))"));
  std::vector<int> codes;
  for (auto it = codePattern.globalMatch(errorText); it.hasNext();) {
    bool ok = false;
    const int code = it.next().captured(1).toInt(&ok);
    if (!ok) return {};  // a code that does not fit is no storage failure we know
    codes.push_back(code);
  }
  // Once a code is present the wording is ignored. On linux, codes 5 and 28 give noSpace with
  // osCode 28, since the first storage code wins; codes 5 and 13 give notStorage with osCode 5,
  // the first one found.
  if (!codes.empty()) {
    for (int code : codes) {
      const auto kind = storageFailureKindForOsCode(code, platform);
      if (kind != StorageFailureKind::notStorage) return {kind, code};
    }
    return {StorageFailureKind::notStorage, codes.front()};
  }
  // Texts without a code are judged by known phrases in lower case. The quota phrase is tested
  // first, so a text with both a quota and a space phrase counts as quota. The result then has no
  // osCode.
  const QString lower = errorText.toLower();
  if (lower.contains(QLatin1String("disk quota"))) return {StorageFailureKind::quota, {}};
  if (lower.contains(QStringLiteral("磁盘空间不足")) ||
      lower.contains(QLatin1String("not enough space on the disk")) ||
      lower.contains(QLatin1String("no space left")))
    return {StorageFailureKind::noSpace, {}};
  return {};
}

StorageFailureClassification classifyStorageFailure(const std::exception& error,
                                                    const QString& platform) {
  return classifyStorageFailure(QString::fromUtf8(error.what()), platform);
}

// Takes the first quoted path in the text. An empty pair of quotes gives an empty string, which is
// different from no path at all.
std::optional<QString> extractErrorPath(const QString& errorText) {
  static const QRegularExpression pathPattern(QStringLiteral("path = '([^']*)'"));
  const auto m = pathPattern.match(errorText);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

LocalStorageFailureTracker::LocalStorageFailureTracker()
    : LocalStorageFailureTracker([] { return appClock().now(); }) {}

LocalStorageFailureTracker::LocalStorageFailureTracker(std::function<QDateTime()> now)
    : now_(std::move(now)) {}

// The other two overloads turn their error into text and end here. A second report for a site
// replaces its record in place, so the site keeps its position in the list, and raises its count
// from 1 to 2.
void LocalStorageFailureTracker::report(LocalStorageSite site, const QString& errorText,
                                        std::optional<QString> path) noexcept {
  try {
    const auto c = classifyStorageFailure(errorText, QStringLiteral("linux"));
    if (c.kind == StorageFailureKind::notStorage) return;
    // A path given by the caller wins over the one quoted in the text.
    if (!path) path = extractErrorPath(errorText);
    StorageFailureRecord record{site, c.kind, c.osCode, path, now_()};

    // Build the new state aside so a failure part-way leaves the old one.
    auto failures = failures_;
    // Both lists are copied and changed aside, and the log line is built as well, before anything
    // is stored; an exception up to that point leaves the tracker as it was.
    auto counts = counts_;
    auto at = std::find_if(failures.begin(), failures.end(),
                           [&](const auto& r) { return r.site == site; });
    if (at != failures.end())
      *at = record;
    else
      failures.push_back(record);
    auto count =
        std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == site; });
    // A site's first report adds it with 0, and the increment below makes that 1.
    if (count == counts.end()) count = counts.insert(counts.end(), {site, 0});
    const int n = ++count->second;
    const QString line =
        kTag + memberName(site) + QStringLiteral(" 写入失败(第 %1 次) kind=").arg(n) +
        memberName(c.kind) + QStringLiteral(" os_code=") + orNull(c.osCode) +
        QStringLiteral(" blocks_config_load=") +
        (blocksConfigLoad(site) ? QStringLiteral("true") : QStringLiteral("false")) +
        QStringLiteral(" path=") + orNull(path) + QStringLiteral(": ") + errorText;

    failures_ = std::move(failures);
    counts_ = std::move(counts);
    // Raised after both lists are in place, because observers of the property may run during this
    // assignment and read the tracker.
    revision_ = revision_.value() + 1;
    appLog(line, LogLevel::warning);
  } catch (const std::exception& e) {
    internalFailure(QStringLiteral("report(%1)").arg(memberName(site)),
                    QString::fromUtf8(e.what()));
  } catch (...) {
    internalFailure(QStringLiteral("report(%1)").arg(memberName(site)),
                    describeException(std::current_exception()));
  }
}

void LocalStorageFailureTracker::report(LocalStorageSite site, const std::exception& error,
                                        std::optional<QString> path) noexcept {
  QString text;
  try {
    text = QString::fromUtf8(error.what());
  } catch (...) {
    // The failure's own text cannot be had; a noexcept reporter drops the report rather than throw.
    return;
  }
  report(site, text, std::move(path));
}

void LocalStorageFailureTracker::report(LocalStorageSite site, const std::exception_ptr& error,
                                        std::optional<QString> path) noexcept {
  QString text;
  try {
    // A null exception pointer is given the text "null", which classifies as notStorage and so
    // records nothing.
    text = describeException(error, QStringLiteral("null"));
  } catch (...) {
    // The failure's own text cannot be had; a noexcept reporter drops the report rather than throw.
    return;
  }
  report(site, text, std::move(path));
}

void LocalStorageFailureTracker::resolve(LocalStorageSite site) noexcept {
  try {
    auto at = std::find_if(failures_.begin(), failures_.end(),
                           [&](const auto& r) { return r.site == site; });
    // Resolving a site without a failure is silent: no log line and no new revision, so a writer
    // may call this after each successful write.
    if (at == failures_.end()) return;
    failures_.erase(at);
    revision_ = revision_.value() + 1;
    appLog(kTag + memberName(site) + QStringLiteral(" 已恢复写入"));
  } catch (const std::exception& e) {
    internalFailure(QStringLiteral("resolve(%1)").arg(memberName(site)),
                    QString::fromUtf8(e.what()));
  } catch (...) {
    internalFailure(QStringLiteral("resolve(%1)").arg(memberName(site)),
                    describeException(std::current_exception()));
  }
}

void LocalStorageFailureTracker::resolveAll() noexcept {
  try {
    if (failures_.empty()) return;
    QStringList names;
    // The names are gathered before the list is cleared, since the log line below needs them.
    for (const auto& r : failures_) names << memberName(r.site);
    failures_.clear();
    revision_ = revision_.value() + 1;
    appLog(kTag + QStringLiteral("线路配置已重新应用,清除全部记录: ") +
           names.join(QLatin1Char(',')));
  } catch (const std::exception& e) {
    internalFailure(QStringLiteral("resolveAll"), QString::fromUtf8(e.what()));
  } catch (...) {
    internalFailure(QStringLiteral("resolveAll"), describeException(std::current_exception()));
  }
}

// Picks the newest failure among the sites that block loading the configuration; handoffCarrier is
// passed over. When two have the same time, the one earlier in the list stays.
std::optional<StorageFailureRecord> LocalStorageFailureTracker::blockingFailure() const {
  const StorageFailureRecord* best = nullptr;
  for (const auto& r : failures_) {
    if (!blocksConfigLoad(r.site)) continue;
    if (!best || r.at > best->at) best = &r;
  }
  if (!best) return std::nullopt;
  return *best;
}

// Uses ordered_json so that keys come out in the order they are added here, and faults and counts
// in the order in which their sites were first added to the lists.
nlohmann::ordered_json LocalStorageFailureTracker::snapshot() const {
  nlohmann::ordered_json j;
  j["has_blocking_fault"] = hasBlockingFailure();
  auto faults = nlohmann::ordered_json::array();
  for (const auto& r : failures_) faults.push_back(r.toJson());
  j["faults"] = std::move(faults);
  auto counts = nlohmann::ordered_json::object();
  for (const auto& [site, n] : counts_) counts[memberName(site).toStdString()] = n;
  j["failure_counts"] = std::move(counts);
  j["prefs_flush_failures"] = prefsFlushFailures_;
  j["prefs_flush_last_os_code"] = jsonOr(prefsFlushLastOsCode_);
  return j;
}

std::vector<StorageFailureRecord> LocalStorageFailureTracker::failures() const {
  return failures_;
}

// Counts the storage failures reported for a site since the tracker was made, resolved ones
// included; 0 for a site that had none.
int LocalStorageFailureTracker::failureCount(LocalStorageSite site) const {
  for (const auto& [s, n] : counts_)
    if (s == site) return n;
  return 0;
}

LocalStorageFailureTracker& localStorageFailureTracker() {
  return AppContext::current().service<LocalStorageFailureTracker>();
}

}  // namespace quorvex
