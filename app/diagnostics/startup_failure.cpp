/*
 * Turns an exception from start-up into a category, guidance, a list of actions and a redacted
 * text, and keeps a JSON record of the failure for a later start. The category is chosen once from
 * the stage, the error text and the platform, and guidance, actions and digest all follow from it.
 * The record goes to the data folder, or to a private per-user folder when that one is unknown.
 * Reading looks in both places and takes the newest, since the writer may have used either.
 */
#include "diagnostics/startup_failure.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "platform/app_paths.h"
#include "diagnostics/startup_failure_guidance.h"

namespace quorvex {

namespace {

// Works only inside a catch handler, where the runtime knows the current exception; anywhere else
// the type is null and the answer is "unknown".
QString demangledCurrentType() {
  std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return QStringLiteral("unknown");
  int status = 0;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  // A name that cannot be demangled is used in its raw form. The text is copied into the QString
  // before the buffer, which __cxa_demangle allocates with malloc, is freed.
  QString out = QString::fromUtf8(status == 0 && name ? name : type->name());
  std::free(name);
  return out;
}

// The comparison is case-sensitive. Callers pass text already in lower case, so a needle with a
// capital letter would never match.
bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
  for (const char* needle : needles)
    if (text.contains(QLatin1String(needle))) return true;
  return false;
}

bool matches(const QString& text, const char* pattern) {
  const QRegularExpression re(QString::fromUtf8(pattern));
  return re.match(text).hasMatch();
}

}  // namespace

bool StartupError::isFormatError() const {
  return typeName == QLatin1String("FormatException");
}

// Rethrows the stored exception to learn its type. The JSON handler must stand before the
// std::exception one, because parse_error derives from it and would otherwise lose the fixed name
// that isFormatError and classifyStartupError look for.
StartupError StartupError::of(const std::exception_ptr& error) {
  StartupError out;
  if (!error) return {QStringLiteral("unknown"), QString()};
  try {
    std::rethrow_exception(error);
  } catch (const nlohmann::json::parse_error& e) {
    out = {QStringLiteral("FormatException"), QString::fromUtf8(e.what())};
  } catch (const std::exception& e) {
    out = {demangledCurrentType(), QString::fromUtf8(e.what())};
  } catch (...) {
    out = {demangledCurrentType(), describeException(error)};
  }
  return out;
}

StartupFailureAction startupFailureAction(StartupFailureActionKind kind) {
  using K = StartupFailureActionKind;
  // Exit shares the return below the switch with any value outside the cases, so the function
  // always yields a usable action.
  switch (kind) {
    case K::openInstallFolder:
      return {kind, localizedMessage(QStringLiteral("Open install folder"), QStringLiteral("startupActionOpenInstallFolder"))};
    case K::copyDiagnostics:
      return {kind, localizedMessage(QStringLiteral("Copy diagnostics"), QStringLiteral("startupActionCopyDiagnostics"))};
    case K::contactSupport:
      return {kind, localizedMessage(QStringLiteral("Contact support"), QStringLiteral("startupActionContactSupport"))};
    case K::openDataFolder:
      return {kind, localizedMessage(QStringLiteral("Open data folder"), QStringLiteral("startupActionOpenDataFolder"))};
    case K::openSystemSettings:
      return {kind, localizedMessage(QStringLiteral("Open system settings"), QStringLiteral("startupActionOpenSystemSettings"))};
    case K::exit:
      break;
  }
  return {K::exit, localizedMessage(QStringLiteral("Exit"), QStringLiteral("startupActionExit"))};
}

// The first match wins, so the order of the tests is part of the result. While the database is
// being opened, "migration failed: permission denied" is a schema mismatch, because the stage
// tests come first; at a stage without such tests the same text is permissionDenied.
StartupErrorCategory classifyStartupError(StartupStage stage, const StartupError& error,
                                          const QString& platform) {
  using C = StartupErrorCategory;
  // Needles are compared with these lowered copies. The SQLite pattern and classifyStorageFailure
  // get the original text instead.
  const QString text = error.text.toLower();
  const QString type = error.typeName.toLower();
  // The pattern is anchored to the start and wants either a bundled reason joined by "+" to a
  // system reason, or bindings_failed, followed by a blank or the end. "[sqlite-runtime]
  // reason=bundled_too_old+system_load_failed" matches; the bundled half alone does not.
  if (platform == QLatin1String("windows") &&
      matches(error.text,
              R"(^\[sqlite-runtime\] reason=(?:bundled_(?:load_failed|too_old|missing_symbol|validation_failed|invalid_path|close_failed)\+system_(?:load_failed|too_old|missing_symbol|validation_failed|invalid_path|close_failed|dir_unavailable)|bindings_failed)(?:[ \t]|$))"))
    return C::sqliteRuntimeUnavailable;
  // At this stage a mention of migration or legacy data decides the category before any
  // permission, space or lock wording is looked at.
  if (stage == StartupStage::configMigration && containsAny(text, {"migrat", "legacy"}))
    return C::legacyDataIncompatible;
  if (stage == StartupStage::openDatabase) {
    if (containsAny(text, {"migrat", "schema", "user_version", "user version"}))
      return C::databaseSchemaMismatch;
    if (containsAny(text, {"not a database", "file is encrypted", "database disk image is malformed"}))
      return C::fileCorruption;
  }
  if (containsAny(text, {"access is denied", "access_denied", "0x80070005", "eacces",
                         "operation not permitted", "permission denied"}) ||
      matches(text, R"(\berrno\s*=\s*5\b)"))
    return C::permissionDenied;
  // The storage classifier adds to the wording tests below: both its noSpace and its quota results
  // count as a full disk.
  const StorageFailureKind storage = classifyStorageFailure(error.text, platform).kind;
  // The word boundaries let "errno = 28" match while "errno = 280" does not.
  if (containsAny(text, {"disk full", "no space left", "enospc"}) ||
      matches(text, R"(\berrno\s*=\s*28\b)") || storage == StorageFailureKind::noSpace ||
      storage == StorageFailureKind::quota)
    return C::diskFull;
  if (containsAny(text, {"sharing violation", "the process cannot access the file",
                         "used by another process", "etxtbsy", "ebusy"}))
    return C::fileLocked;
  // The exception's type name can decide this alone, for a message that carries none of the
  // phrases.
  if (containsAny(text, {"no such file", "cannot find the file", "cannot find the path", "enoent"}) ||
      matches(text, R"(\berrno\s*=\s*2\b)") || type.contains(QLatin1String("pathnotfound")))
    return C::pathNotFound;
  // This repeats the corruption wording for stages other than opening the database, and only after
  // permission, space, lock and path causes have been ruled out. JSON parse errors also land here
  // through the type name given by StartupError::of.
  if (type.contains(QLatin1String("formatexception")) ||
      containsAny(text, {"not a database", "disk image is malformed", "checksum mismatch"}))
    return C::fileCorruption;
  // The database layer's own marker: an undeclared schema upgrade.
  if (containsAny(text, {"migrationexception", "schema upgrade from version", "user_version",
                         "schema version", "schema mismatch"}))
    return C::databaseSchemaMismatch;
  if (containsAny(text, {"failed to load dynamic library", "can't open shared object",
                         "invalid_argument(failed to lookup symbol", "was not found in the library",
                         "the specified module could not be found"}))
    return C::missingDependency;
  return C::unknown;
}

AvGuidanceTier avGuidanceTier(StartupErrorCategory category, const StartupDeviceInfo& device) {
  // Security-product guidance exists only for Windows; everywhere else no
  // product is suspected.
  if (device.platform != QLatin1String("windows") || !device.detectedSecuritySoftware ||
      device.detectedSecuritySoftware->isEmpty())
    return AvGuidanceTier::none;
  using C = StartupErrorCategory;
  // Reached only on Windows with at least one detected product, so the default is low rather than
  // none.
  switch (category) {
    case C::permissionDenied:
    case C::fileLocked:
    case C::missingDependency:
      return AvGuidanceTier::high;
    case C::fileCorruption:
      return AvGuidanceTier::medium;
    default:
      return AvGuidanceTier::low;
  }
}

// The order in which kinds are appended is the order of the returned actions; each branch ends
// with exit.
QList<StartupFailureAction> startupFailureActions(StartupErrorCategory category,
                                                  const StartupDeviceInfo& device) {
  using K = StartupFailureActionKind;
  using C = StartupErrorCategory;
  const AvGuidanceTier tier = avGuidanceTier(category, device);
  // Low does not count as suspected. On Windows with a detected product, fileCorruption is medium
  // and offers the install folder, while databaseSchemaMismatch, which shares its branch below, is
  // low and does not.
  const bool suspected = tier == AvGuidanceTier::high || tier == AvGuidanceTier::medium;
  QList<K> kinds;
  auto installIfSuspected = [&] {
    if (suspected) kinds.append(K::openInstallFolder);
  };
  switch (category) {
    case C::permissionDenied:
      if (device.platform == QLatin1String("macos")) kinds.append(K::openSystemSettings);
      kinds.append(K::openDataFolder);
      installIfSuspected();
      kinds << K::copyDiagnostics << K::contactSupport << K::exit;
      break;
    case C::fileCorruption:
    case C::databaseSchemaMismatch:
      kinds.append(K::openDataFolder);
      installIfSuspected();
      kinds << K::copyDiagnostics << K::contactSupport << K::exit;
      break;
    case C::fileLocked:
    case C::missingDependency:
      // Here the install folder, when offered, comes ahead of the data folder; in the branches
      // above it comes after.
      installIfSuspected();
      kinds << K::openDataFolder << K::copyDiagnostics << K::contactSupport << K::exit;
      break;
    // The install folder is offered without any suspicion of a security product, and the data
    // folder is left out.
    case C::sqliteRuntimeUnavailable:
      kinds << K::openInstallFolder << K::copyDiagnostics << K::contactSupport << K::exit;
      break;
    default:
      kinds << K::copyDiagnostics << K::contactSupport << K::openDataFolder << K::exit;
      break;
  }
  QList<StartupFailureAction> out;
  for (K kind : kinds) out.append(startupFailureAction(kind));
  return out;
}

QString redactDigestText(QString text) {
  using O = QRegularExpression::PatternOption;
  struct Rule {
    const char* pattern;
    bool caseless;
    const char* replacement;
  };
  // In the key=value rules the value ends at "&", a blank or a double quote, so "?token=abc&x=1"
  // becomes "?token=<redacted>&x=1". The replacement names the group and not the key found:
  // "access_token=" also comes out as "token=".
  static const Rule rules[] = {
      {R"((https?://)([^:/@\s]+):([^@\s]+)@)", false, "\\1<redacted>:<redacted>@"},
      {R"(\bBearer\s+[A-Za-z0-9._\-]+)", true, "Bearer <redacted>"},
      {R"((?<=[?&;\s])(?:password|passwd|pwd)=[^&\s"]+)", true, "password=<redacted>"},
      {R"((?<=[?&;\s])(?:access_token|auth_token|token|api_token)=[^&\s"]+)", true,
       "token=<redacted>"},
      {R"((?<=[?&;\s])(?:client_secret|api_secret|secret)=[^&\s"]+)", true, "secret=<redacted>"},
      {R"(([A-Za-z]:\\Users\\)([^\\\s"]+))", true, "\\1<user>"},
      {R"((/Users/|/home/)([^/\s"]+))", false, "\\1<user>"},
      {R"(\b(\d{1,3}\.){3}\d{1,3}\b)", false, "<ip>"},
      {R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})", false, "<email>"},
  };
  for (const Rule& rule : rules) {
    const QRegularExpression re(QString::fromUtf8(rule.pattern),
                                rule.caseless ? O::CaseInsensitiveOption : O::NoPatternOption);
    text.replace(re, QString::fromUtf8(rule.replacement));
  }
  return text;
}

QString buildRedactedDigest(StartupStage stage, StartupErrorCategory category,
                            const StartupError& error, const QString& stackTrace,
                            const StartupDeviceInfo& device) {
  static const QRegularExpression secretKey(
      R"([\{,]\s*["']?(?:[\w-]*(?:password|passwd|secret|token|api[_-]?key|private[_-]?key|secret[_-]?key)|uuid)["']?\s*:\s*)",
      QRegularExpression::CaseInsensitiveOption);
  QString errorText = error.text;
  // Everything after the first secret-looking key is dropped, since the end of its value cannot be
  // told reliably in free text: {"user":"a","password":"x"} becomes
  // {"user":"a","password":<redacted>. This happens before the length cut, so the cut cannot hide
  // the key from the pattern.
  const QRegularExpressionMatch secret = secretKey.match(errorText);
  if (secret.hasMatch()) errorText = errorText.left(secret.capturedEnd()) + "<redacted>";
  // A text of 3000 characters keeps the first 2048 and notes that 952 more were truncated.
  if (errorText.size() > 2048) {
    const qsizetype cut = errorText.size() - 2048;
    errorText = errorText.left(2048) + QStringLiteral("... (%1 more chars truncated)").arg(cut);
  }
  QStringList stack = stackTrace.split(QLatin1Char('\n'));
  QString stackText = stackTrace;
  // Up to ten lines stay whole. With twelve, the first ten remain and the note says 2 more frames.
  if (stack.size() >= 11) {
    const qsizetype dropped = stack.size() - 10;
    stackText = QStringList(stack.mid(0, 10)).join(QLatin1Char('\n')) +
                QStringLiteral("\n... (%1 more frames)").arg(dropped);
  }
  QStringList lines;
  lines << QStringLiteral("brand: ") + device.brand << QStringLiteral("version: ") + device.version
        << QStringLiteral("build: ") + device.build
        << QStringLiteral("platform: ") + device.platform
        << QStringLiteral("stage: ") + memberName(stage)
        << QStringLiteral("category: ") + memberName(category);
  if (device.detectedSecuritySoftware && !device.detectedSecuritySoftware->isEmpty())
    lines << QStringLiteral("detected_av: ") +
                 device.detectedSecuritySoftware->join(QStringLiteral("、"));
  lines << QStringLiteral("error: ") + errorText << QStringLiteral("stack: \n") + stackText;
  // Redaction runs over the joined text, so the stack and the device fields pass through the same
  // rules as the error.
  return redactDigestText(lines.join(QLatin1Char('\n')).trimmed());
}

StartupFailureAnalysis analyzeStartupFailure(const StartupDeviceInfo& device,
                                             const StartupError& error,
                                             const QString& stackTrace, StartupStage stage) {
  StartupFailureAnalysis out;
  out.stage = stage;
  // The category is settled before anything else, because the guidance, the actions and the digest
  // below all take it as input.
  out.category = classifyStartupError(stage, error, device.platform);
  // The security-product guidance is a Windows branch; elsewhere the tier
  // is none and the generic guidance holds.
  const StartupGuidance guidance = genericStartupGuidance(out.category, device.platform);
  out.title = guidance.title;
  out.summary = guidance.summary;
  out.causes = guidance.causes;
  out.steps = guidance.steps;
  out.actions = startupFailureActions(out.category, device);
  out.redactedDigest = buildRedactedDigest(stage, out.category, error, stackTrace, device);
  return out;
}

// ---- the record -------------------------------------------------------------

StartupFailureRecord StartupFailureRecord::fromAnalysis(const StartupFailureAnalysis& analysis,
                                                        qint64 timestampMs,
                                                        const StartupDeviceInfo& device) {
  StartupFailureRecord r;
  r.timestampMs = timestampMs;
  r.brand = device.brand;
  r.version = device.version;
  r.buildId = device.build;
  r.platform = device.platform;
  // Stage and category are stored as member names in text, and decode returns them as plain
  // strings without checking that they name a known member.
  r.stage = memberName(analysis.stage);
  r.category = memberName(analysis.category);
  r.title = analysis.title;
  r.summary = analysis.summary;
  r.redactedDigest = analysis.redactedDigest;
  return r;
}

namespace {

// The digest is passed apart from the record so that encode can swap in a placeholder without
// altering the record. ordered_json keeps the keys in the order written here, where the plain json
// type would sort them.
QString encodeWith(const StartupFailureRecord& r, const QString& digest) {
  nlohmann::ordered_json j;
  j["v"] = 1;
  j["timestamp_ms"] = r.timestampMs;
  j["brand"] = r.brand.toStdString();
  j["version"] = r.version.toStdString();
  j["build_id"] = r.buildId.toStdString();
  j["platform"] = r.platform.toStdString();
  j["stage"] = r.stage.toStdString();
  j["category"] = r.category.toStdString();
  j["title"] = r.title.toStdString();
  j["summary"] = r.summary.toStdString();
  j["redacted_digest"] = digest.toStdString();
  return QString::fromStdString(j.dump());
}

}  // namespace

QString StartupFailureRecord::encode() const {
  const QString whole = encodeWith(*this, redactedDigest);
  // The size is counted in UTF-16 units of the whole JSON text. When it is over the limit only the
  // digest is replaced; the other fields stay as they are.
  if (whole.size() <= kStartupFailureRecordLimit) return whole;
  return encodeWith(*this, QStringLiteral("{...truncated...}"));
}

// Needs an object with an integer "v" and a numeric timestamp, and returns nothing without them. A
// text field that is missing or of another type becomes an empty string, so a partial record can
// still be read.
std::optional<StartupFailureRecord> StartupFailureRecord::decode(const QByteArray& bytes) {
  // With exceptions switched off, malformed bytes give a discarded value, which is not an object
  // and so fails the next test.
  const auto j = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                       false);
  if (!j.is_object() || !j.contains("v") || !j["v"].is_number_integer()) return std::nullopt;
  auto text = [&j](const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                            : QString();
  };
  StartupFailureRecord r;
  const auto ts = j.find("timestamp_ms");
  if (ts == j.end() || !ts->is_number()) return std::nullopt;
  r.timestampMs = ts->get<qint64>();
  r.brand = text("brand");
  r.version = text("version");
  r.buildId = text("build_id");
  r.platform = text("platform");
  r.stage = text("stage");
  r.category = text("category");
  r.title = text("title");
  r.summary = text("summary");
  r.redactedDigest = text("redacted_digest");
  return r;
}

// ---- where it goes ----------------------------------------------------------

StartupFailureRecordPlace::StartupFailureRecordPlace(AppContext& context) : context_(&context) {}

QCoro::Task<QString> StartupFailureRecordPlace::dataDir() {
  // The context and the reader are parameters of the lambda, not captures. Parameters live in the
  // coroutine frame, while captures would vanish with the temporary lambda at the end of this
  // statement, with the task possibly still suspended.
  QCoro::Task<QString> reading = [](AppContext* context,
                                    DataDirReader reader) -> QCoro::Task<QString> {
    if (reader) co_return co_await reader();
    SharedTask<QString> support = context->service<AppPaths>().supportDirPath();
    co_return co_await support;
  }(context_, reader_);
  // A failure and a timeout both come back as an empty path, which the callers here take as "data
  // folder unknown".
  const BudgetResult<QString> read =
      co_await withBudget(std::move(reading), kStartupDataDirBudget, {});
  co_return read.ok() ? *read.value : QString();
}

namespace {

// lstat does not follow a link, so a link to a folder is refused. The mode must give group and
// others nothing: 0700 passes, while 0750 leaves 050 under the mask and fails.
bool isPrivateFolder(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

// Tries the runtime folder first and returns it as it is, if its path is absolute and it is
// private. Otherwise it makes a subfolder under the cache folder. An empty result means that no
// private place was found, and callers must handle it.
QString privateFallbackFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && isPrivateFolder(runtime))
    return QString::fromLocal8Bit(runtime);
  QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
  // A relative XDG_CACHE_HOME is treated like an unset one, so the result never depends on the
  // working directory. HOME has to pass the same test.
  if (cache.isEmpty() || !cache.startsWith(QLatin1Char('/'))) {
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    if (home.isEmpty() || !home.startsWith(QLatin1Char('/'))) return {};
    cache = home + QStringLiteral("/.cache");
  }
  const QString folder = cache + QStringLiteral("/Quorvex");
  const QByteArray native = folder.toLocal8Bit();
  // mkpath also succeeds for a folder that already exists, so the chmod narrows an older one as
  // well. Its result needs no test, because the final isPrivateFolder check decides: a folder
  // owned by someone else yields an empty path.
  if (!QDir().mkpath(folder)) return {};
  ::chmod(native.constData(), 0700);
  return isPrivateFolder(native) ? folder : QString();
}

namespace {

QCoro::Task<> writeRecordFile(StartupFailureRecord record) {
  QString folder;
  // A start can fail before any context exists; the record then goes straight to the fallback
  // folder.
  if (AppContext::hasCurrent()) {
    QCoro::Task<QString> asking =
        AppContext::current().service<StartupFailureRecordPlace>().dataDir();
    folder = co_await asking;
  }
  if (folder.isEmpty()) folder = privateFallbackFolder();
  // The throw is caught by the budget or by writeStartupFailureRecord, and the outcome is
  // `failed`.
  if (folder.isEmpty()) throw std::runtime_error("no private folder for the start-up record");
  QCoro::Task<> writing =
      writeStringAtomically(folder + QLatin1Char('/') + kStartupFailureFileName, record.encode());
  co_await writing;
}

}  // namespace

// Reports every result as an outcome, so a failing record write does not throw on top of the
// start-up failure being handled.
QCoro::Task<StartupFailureWriteOutcome> writeStartupFailureRecord(StartupFailureRecord record) {
  try {
    QCoro::Task<> writing = writeRecordFile(std::move(record));
    // When the budget runs out the caller stops waiting, and the callback logs a write that fails
    // after that point.
    const BudgetResult<void> written = co_await withBudget(
        std::move(writing), kStartupFailureWriteBudget, [](BudgetResult<void> late) {
          if (late.failed())
            appLog(QStringLiteral("[startup] late start-up failure record write failed: ") +
                       late.errorMessage,
                   LogLevel::warning);
        });
    // Asked before ok(), since a write that timed out is not ok either and would otherwise be
    // reported as failed.
    if (written.timedOut()) co_return StartupFailureWriteOutcome::timedOut;
    co_return written.ok() ? StartupFailureWriteOutcome::written
                           : StartupFailureWriteOutcome::failed;
  } catch (...) {
    co_return StartupFailureWriteOutcome::failed;
  }
}

namespace {

// Only a regular file of this user, never through a link: another user
// cannot plant a record, nor point this one at a file of theirs.
std::optional<QByteArray> readOwnRecordFile(const QString& path, qint64 limit) {
  const QByteArray name = QFile::encodeName(path);
  // O_NOFOLLOW makes the open fail when the last path component is a link, and O_NONBLOCK keeps it
  // from hanging on a pipe that has no writer.
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every way out below, including the early return when the checks fail.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The checks use the open descriptor and not the path, so the file examined is the very one that
  // is read, even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  QByteArray bytes;
  char buffer[4096];
  // The last chunk may overshoot: with a limit of 5000, two full reads give 8192 bytes and the
  // final left() trims them. An interrupted read is retried; any other error ends the loop, and
  // decode judges the bytes gathered so far.
  while (bytes.size() < limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, qsizetype(got));
  }
  return bytes.left(limit);
}

}  // namespace

QCoro::Task<std::optional<PreviousStartupFailure>> readPreviousStartupFailure() {
  QStringList folders;
  // Asks for the current context without testing for one, so unlike the write this must run once a
  // context is in place.
  QCoro::Task<QString> asking = AppContext::current().service<StartupFailureRecordPlace>().dataDir();
  const QString data = co_await asking;
  if (!data.isEmpty()) folders << data;
  const QString fallback = privateFallbackFolder();
  if (!fallback.isEmpty()) folders << fallback;
  std::optional<PreviousStartupFailure> newest;
  // Both folders are searched even when the data folder is known, because an earlier write may
  // have timed out asking for it and used the fallback.
  for (const QString& folder : folders) {
    const QString path = folder + QLatin1Char('/') + kStartupFailureFileName;
    // The record limit counts UTF-16 units, and one unit takes at most three bytes in UTF-8, so
    // four times the limit leaves room for a full record in that encoding.
    const std::optional<QByteArray> bytes = readOwnRecordFile(path, kStartupFailureRecordLimit * 4);
    if (!bytes) continue;
    const auto record = StartupFailureRecord::decode(*bytes);
    // Only a strictly later timestamp replaces the record held, so on a tie the data folder's
    // copy, read first, is kept. A file that does not decode is passed over and cannot hide a good
    // one in the other folder.
    if (record && (!newest || record->timestampMs > newest->record.timestampMs))
      newest = PreviousStartupFailure{path, *record};
  }
  co_return newest;
}

}  // namespace quorvex
