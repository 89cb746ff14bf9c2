/*
 * Turns what a user hands over (an address, a file's bytes or a QR image) into a stored profile,
 * and also reads, refreshes and deletes stored ones. The import routes narrow into each other: an
 * image yields text, text is checked as an address, and an address or a file's content ends in
 * storeNewProfile, which drives the loading flag, the saving and the error report. Screens and
 * account are reached through the ports in ports_, and a port that is not set is skipped.
 * ProfileUpdateTimer repeats a supplied run, while the provider functions confine a path to the
 * profile's own folder before anything is written there.
 */
#include "profiles/profile_imports.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/files/atomic_file.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "platform/app_link_source.h"
#include "plugins/abi/qr_reader.h"
#include "profiles/profile_http.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "foundation/async/worker.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/store_io.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/time_ordered_id.h"

namespace quorvex {

QString manualImportRefusedText() { return localizedMessage(QStringLiteral("Line configurations are managed by the server automatically; no manual import is needed"), QStringLiteral("profileManualImportRefused")); }

QString managedDeleteRefusedText() { return localizedMessage(QStringLiteral("This configuration is managed by the server automatically and cannot be deleted"), QStringLiteral("profileManagedDeleteRefused")); }

// Path segments are compared whole: "/a/install-config/" splits into "a" and "install-config" and
// is taken, "/install-configs" is not. A missing and an empty url item both give none, so a caller
// that gets a value has a non-empty string, though not yet a checked address.
std::optional<QString> installConfigUrl(const QUrl& link) {
  const QString marker = QStringLiteral("install-config");
  const bool named = link.host() == marker || link.path().split(u'/', Qt::SkipEmptyParts).contains(marker);
  if (!named) return std::nullopt;
  const QUrlQuery query(link);
  if (!query.hasQueryItem(QStringLiteral("url"))) return std::nullopt;
  // Decodes "%3A" and "%2F" back to ":" and "/". The sender has to percent-encode the address,
  // because a bare "&" inside it would end the item there.
  const QString url = query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
  if (url.isEmpty()) return std::nullopt;
  return url;
}

QString redactedAppLink(const QUrl& link) {
  QString text = link.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
  // Removing the query above also removed the url item, so the address is put back here, in its
  // redacted form only.
  if (const std::optional<QString> address = installConfigUrl(link))
    text += QStringLiteral(" (url=%1)").arg(redactedUrl(*address));
  return text;
}

AppLinkListener::AppLinkListener(AppContext& context) : context_(context) {}

AppLinkListener::~AppLinkListener() {
  // The subscribed callback holds its own copy of onInstallConfig and would go on being called
  // after this object is gone. The context has to outlive the listener for this call.
  if (subscription_) context_.service<AppLinkSource>().unsubscribe(*subscription_);
}

void AppLinkListener::initAppLinksListen(std::function<void(QString url)> onInstallConfig) {
  appLog(QStringLiteral("initAppLinksListen"));
  AppLinkSource& source = context_.service<AppLinkSource>();
  // Only one subscription id is kept, so the old one must end before it is overwritten; otherwise
  // both callbacks would receive each link and the first could no longer be ended.
  if (subscription_) source.unsubscribe(*subscription_);
  subscription_ = source.subscribe([onInstallConfig](const QUrl& link) {
    // Logged before the link is examined, so links that are not install-config leave a trace as
    // well.
    appLog(QStringLiteral("onAppLink: ") + redactedAppLink(link));
    const std::optional<QString> address = installConfigUrl(link);
    if (!address) return;
    if (!isFetchableProfileUrl(*address)) {
      appLog(QStringLiteral("[app-link] install-config ignored: only http and https addresses are taken"),
             LogLevel::warning);
      return;
    }
    if (onInstallConfig) onInstallConfig(*address);
  });
}

std::optional<QString> checkImportUrlInput(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("emptyTip");
  static const QRegularExpression kScheme(QStringLiteral("^(http|https)://"));
  if (!kScheme.match(text).hasMatch()) return QStringLiteral("urlTip");
  return std::nullopt;
}

std::optional<QString> decodeQrImage(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  // The reader module is looked up once, on the first image; without it no
  // image reads (logged once).
  static const QrDecode decode = [] {
    QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libquorvex_qr_reader.so")));
    // The resolved function is kept in a static and outlives this QLibrary object; the pointer
    // would dangle if the module were unloaded.
    module.setLoadHints(QLibrary::PreventUnloadHint);
    auto found = reinterpret_cast<QrDecode>(module.resolve(QUORVEX_QR_DECODE_SYMBOL));
    if (!found)
      appLog(QStringLiteral("[import] the QR reader module did not load (%1); no image is read").arg(module.errorString()),
             LogLevel::warning);
    return found;
  }();
  if (!decode) return std::nullopt;
  // One byte per pixel, but Qt pads each row to a multiple of four bytes: a width of 101 gives
  // rows of 104. The reader is therefore passed bytesPerLine beside the width, or it would drift
  // by three bytes a row.
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  QByteArray out(QUORVEX_QR_MAX_TEXT, Qt::Uninitialized);
  const long length = decode(gray.constBits(), gray.width(), gray.height(), static_cast<int>(gray.bytesPerLine()),
                             out.data(), out.size());
  if (length <= 0) return std::nullopt;
  // The buffer was allocated uninitialized, so what lies past the returned length is not text and
  // must be cut off before decoding.
  out.truncate(length);
  const QString text = QString::fromUtf8(out).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QList<Profile> dueProfiles(const QList<Profile>& profiles, const QDateTime& now, bool signedIn,
                           std::optional<qint64> managedId) {
  QList<Profile> out;
  for (const Profile& p : profiles) {
    if (!p.autoUpdate) continue;
    // While signed in only the managed profile may update, and with no managed id known none does.
    if (signedIn && (!managedId || *managedId != p.id)) continue;
    // A profile that was never updated has no date and skips this test, so it is due at once.
    if (p.lastUpdateDate) {
      const QDateTime due = p.lastUpdateDate->addMSecs(
          std::chrono::duration_cast<std::chrono::milliseconds>(p.autoUpdateDuration).count());
      // The comparison is strict. Updated at 10:00 with a duration of 60 minutes, a profile is not
      // yet due at 11:00 exactly, but is one millisecond later.
      if (!(due < now)) continue;
    }
    if (p.url.isEmpty()) continue;
    out.push_back(p);
  }
  return out;
}

// Looks only at the file's metadata, with no key loaded and nothing opened, so the size is that of
// the file on disk and not of the text within a sealed one.
QCoro::Task<std::optional<ProfileFileInfo>> loadProfileFileInfo(qint64 id) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  // The sealed file when there is one, else a plaintext copy still to be sealed.
  for (const QString& path : {profileBinPath(folder, id), legacyYamlPath(folder, id)}) {
    const QFileInfo info(path);
    if (info.exists() && info.isFile()) co_return ProfileFileInfo{info.size(), info.lastModified()};
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> exportProfileBytes(qint64 id) {
  auto reading = readStoredProfileText(id);
  co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QByteArray>> readStoredProfileText(qint64 id) {
  // Taken before the first suspension, so one read uses the same context throughout, whatever
  // current() returns when it resumes.
  AppContext* context = &AppContext::current();
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QString bin = profileBinPath(folder, id);
  auto read = context->service<ProfileFileReader>().function();
  // The worker gets copies of the read function and the path, and so depends on nothing in this
  // coroutine's frame.
  auto reading = runOnWorker([read, bin] { return read(bin); });
  std::optional<QByteArray> sealed = co_await std::move(reading);
  // Only an empty answer from the reader leads to the plaintext copy below. An exception from the
  // reader, the key loading or the decryption leaves the function instead, so a sealed file that
  // fails to open is not replaced by older text.
  if (sealed) {
    auto keying = loadDataKey(&context->service<InstallationIdentity>());
    const std::shared_ptr<SecretBytes> key = co_await std::move(keying);
    const QByteArray bytes = *sealed;
    auto opening = runOnWorker([bytes, key] {
      // Clears the key when the worker's function ends, also when openAesGcm throws. The key
      // object is shared with the coroutine, so `key` must not be used again after this step.
      struct Wipe {
        std::shared_ptr<SecretBytes> k;
        ~Wipe() { k->clear(); }
      } wipe{key};
      return std::make_shared<SecretBytes>(crypto::openAesGcm(bytes, *key));
    });
    const std::shared_ptr<SecretBytes> plain = co_await std::move(opening);
    co_return plain->view().toByteArray();
  }
  // Not sealed yet: the plaintext copy an older run left.
  QFile file(legacyYamlPath(folder, id));
  if (!file.exists()) co_return std::nullopt;
  // A file that exists but cannot be opened is an error, not "none", which callers take to mean
  // that the profile has no stored text.
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
  co_return file.readAll();
}

ProfileImports::ProfileImports(AppContext& context) : context_(context) {}

// With no isSignedIn port the user counts as signed out. On true the message has already been
// shown, so callers just return; the QR and clipboard routes ask again at each stage, but a
// refusal ends the chain and is shown once.
bool ProfileImports::refusedWhileSignedIn() {
  if (!ports_.isSignedIn || !ports_.isSignedIn()) return false;
  if (ports_.showMessage) ports_.showMessage(manualImportRefusedText());
  return true;
}

void ProfileImports::handleInstallConfigLink(const QString& url) {
  if (ports_.isSignedIn && ports_.isSignedIn()) {
    appLog(QStringLiteral("[app-link] install-config ignored while signed in"));
    return;
  }
  appLog(QStringLiteral("[app-link] install-config refused while signed out: ") + redactedUrl(url));
  if (ports_.showMessage) ports_.showMessage(manualImportRefusedText());
}

namespace {

// The field name is localized first and then put in place of {x}; the English texts give "URL must
// be a url".
QString notAUrlText() {
  const QString field = localizedMessage(QStringLiteral("URL"), QStringLiteral("url"));
  return localizedMessage(QStringLiteral("{x} must be a url"), QStringLiteral("urlTip"), {field}).trimmed();
}

// An exception_ptr does not show its type, so the error is thrown again and sorted by the
// handlers. The named types have a text of their own for the user; a null pointer or any other
// type goes to describeException at the end.
QString failureText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const LegacyPlaintextIoBusyException&) {
    return localizedMessage(QStringLiteral("The line configuration cannot be prepared right now, please try again later"), QStringLiteral("uiPreparationFailed"));
  } catch (const ProfileDownloadError& e) {
    return e.text();
  } catch (const ProfileFormatException& e) {
    return e.message();
  } catch (...) {
    // Any other failure is told by its own description below.
  }
  return describeException(error);
}

// Stores what `produce` makes as a new profile of the list, under the
// loading flag; a failure is logged and shown under the import's title.
QCoro::Task<std::optional<Profile>> storeNewProfile(ProfileImportPorts ports,
                                                    std::function<QCoro::Task<Profile>()> produce,
                                                    QString logDetail) {
  // Both sources of a new profile come through here, a download and a file's content; `produce` is
  // what differs between them.
  if (ports.showProfilesPage) ports.showProfilesPage();
  if (ports.setLoading) ports.setLoading(true);
  std::optional<Profile> stored;
  std::exception_ptr failure;
  try {
    auto producing = produce();
    stored = co_await std::move(producing);
    if (ports.saveProfileAndSelectIfNone) {
      auto saving = ports.saveProfileAndSelectIfNone(*stored);
      co_await std::move(saving);
    }
  } catch (...) {
    failure = std::current_exception();
    // When the download worked but the saving threw, `stored` already holds a profile. It is
    // emptied so that the caller does not take an unsaved profile for a success.
    stored.reset();
  }
  // Reached after success and failure alike, because the handler above only records the error. The
  // loading flag is thus off before the error is shown.
  if (ports.setLoading) ports.setLoading(false);
  if (failure) {
    appLog(QStringLiteral("addProfile ===> ") + describeException(failure) + logDetail, LogLevel::warning);
    if (ports.showError) ports.showError(QStringLiteral("addProfile"), failureText(failure));
  }
  co_return stored;
}

}  // namespace

QCoro::Task<std::optional<Profile>> ProfileImports::addProfileFromUrl(QString url) {
  if (refusedWhileSignedIn()) co_return std::nullopt;
  const Profile profile = newProfile(std::nullopt, url);
  // The detail is only for the log line, so the address goes in redacted.
  auto storing = storeNewProfile(
      ports_, [profile] { return updateProfileFromUrl(profile); },
      QStringLiteral(" (%1)").arg(redactedUrl(url)));
  co_return co_await std::move(storing);
}

QCoro::Task<std::optional<Profile>> ProfileImports::importProfileFromFile(QString fileName,
                                                                         QByteArray content) {
  if (refusedWhileSignedIn()) co_return std::nullopt;
  if (content.isEmpty()) co_return std::nullopt;
  // The file's name is a label only.
  const Profile profile = newProfile(QFileInfo(fileName).fileName());
  // `content` is captured by value: the bytes stay available for as long as the produce function
  // lives, across the suspensions of the write.
  auto storing = storeNewProfile(
      ports_, [profile, content] { return writeValidatedProfileFile(profile, content); }, QString());
  co_return co_await std::move(storing);
}

QCoro::Task<std::optional<Profile>> ProfileImports::importProfileFromClipboard(QString text) {
  if (refusedWhileSignedIn()) co_return std::nullopt;
  // Copied text often carries a line break or spaces, and the scheme test is anchored at the first
  // character, so a leading space would have it refused.
  const QString url = text.trimmed();
  if (checkImportUrlInput(url) || !isFetchableProfileUrl(url)) {
    if (ports_.showMessage) ports_.showMessage(notAUrlText());
    co_return std::nullopt;
  }
  auto adding = addProfileFromUrl(url);
  co_return co_await std::move(adding);
}

QCoro::Task<std::optional<Profile>> ProfileImports::importProfileFromQrImage(QImage image) {
  if (refusedWhileSignedIn()) co_return std::nullopt;
  const std::optional<QString> text = decodeQrImage(image);
  // A null image, an image without a code and a missing reader module all end here, with the same
  // notice as text that is no address.
  if (!text) {
    if (ports_.showMessage) ports_.showMessage(notAUrlText());
    co_return std::nullopt;
  }
  // The decoded text takes the clipboard route, so a QR code has to pass the same address checks
  // as pasted text.
  auto adding = importProfileFromClipboard(*text);
  co_return co_await std::move(adding);
}

QCoro::Task<bool> ProfileImports::deleteProfileAction(qint64 id) {
  const std::optional<qint64> managed = ports_.managedProfileId ? ports_.managedProfileId() : std::nullopt;
  // An empty optional never equals an id, so nothing is refused when there is no managed profile.
  if (managed == id) {
    if (ports_.showMessage) ports_.showMessage(managedDeleteRefusedText());
    co_return false;
  }
  if (!ports_.deleteProfile) co_return false;
  // Covers both a throw while the port is being called and a failure of the awaited deletion.
  try {
    auto deleting = ports_.deleteProfile(id);
    co_await std::move(deleting);
  } catch (...) {
    const QString text = describeException(std::current_exception());
    appLog(QStringLiteral("deleteProfile ===> %1").arg(text), LogLevel::warning);
    if (ports_.showMessage) ports_.showMessage(text);
    co_return false;
  }
  co_return true;
}

bool ProfileImports::copyProfileLinkAction(const Profile& profile) {
  if (profile.url.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(profile.url);
  if (ports_.showMessage)
    ports_.showMessage(localizedMessage(QStringLiteral("Copy success"), QStringLiteral("copySuccess")));
  return true;
}

QCoro::Task<void> ProfileImports::autoUpdateDueProfiles(QList<Profile> profiles) {
  const QDateTime now = context_.service<ClockService>().clock().now();
  const bool signedIn = ports_.isSignedIn && ports_.isSignedIn();
  const auto managed = ports_.managedProfileId ? ports_.managedProfileId() : std::nullopt;
  // The due profiles are chosen once, from the time and sign-in state read above, so a slow
  // download does not make further ones due in the same pass. The range's temporary list lives in
  // the coroutine frame until the loop ends.
  for (const Profile& due : dueProfiles(profiles, now, signedIn, managed)) {
    // The try stands inside the loop so that one failing profile does not keep the rest from
    // updating. Failures go to the log only, as the user did not ask for this update.
    try {
      auto updating = updateProfileFromUrl(due);
      const Profile stored = co_await std::move(updating);
      if (ports_.saveProfileAndSelectIfNone) {
        auto saving = ports_.saveProfileAndSelectIfNone(stored);
        co_await std::move(saving);
      }
    } catch (...) {
      appLog(QStringLiteral("[profiles] auto update of %1 failed: %2")
                 .arg(due.id)
                 .arg(failureText(std::current_exception())),
             LogLevel::warning);
    }
  }
}

namespace {

// `run` is a copy, so the callable and what it captured stay alive until the run ends, even if the
// timer object and its run_ are destroyed meanwhile.
QCoro::Task<void> runThenRearm(std::function<QCoro::Task<void>()> run, ProfileUpdateTimer* timer,
                               std::weak_ptr<bool> alive) {
  try {
    auto running = run();
    co_await std::move(running);
  } catch (...) {
    appLog(QStringLiteral("[profiles] automatic update failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  // Must be tested after the await: the timer object may have been destroyed during the run, and
  // `timer` would then dangle. Failed runs get here too, so one error does not end the cycle.
  if (!alive.expired()) timer->arm();
}

}  // namespace

// Only prepares the timer; nothing runs until arm() is called. As a single shot that is armed
// again after the run, the wait counts from the run's end: a run from minute 20 to minute 23 is
// followed by the next at minute 43.
ProfileUpdateTimer::ProfileUpdateTimer(Clock& clock, std::function<QCoro::Task<void>()> run)
    : timer_(clock.createTimer()), run_(std::move(run)) {
  timer_->setSingleShot(true);
  // The callback holds a weak reference, since a shared one would keep the flag alive and the
  // tests for expiry would never succeed.
  std::weak_ptr<bool> alive = alive_;
  timer_->setCallback([this, alive] {
    if (alive.expired()) return;
    // A QCoro task starts at once and carries on when its Task object is destroyed, so dropping
    // `running` does not cancel the run.
    auto running = runThenRearm(run_, this, alive);
    Q_UNUSED(running);
  });
}

ProfileUpdateTimer::~ProfileUpdateTimer() { timer_->stop(); }

void ProfileUpdateTimer::arm() {
  timer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(kProfileAutoUpdatePeriod));
}

bool ProfileUpdateTimer::armed() const { return timer_->isActive(); }

// ---- providers ----------------------------------------------------------

std::optional<QString> confinedProviderPath(const QString& profilesFolder, qint64 profileId,
                                            const QString& reported) {
  if (reported.isEmpty()) return std::nullopt;
  // The containment test compares text, so both paths are cleaned first. With the root
  // "/p/providers/7", "sub/x.yaml" becomes "/p/providers/7/sub/x.yaml" and is accepted, while
  // "a/../../8/x" becomes "/p/providers/8/x" and is refused.
  const QString root = QDir::cleanPath(profileProvidersPath(profilesFolder, profileId));
  const QString candidate = QDir::cleanPath(QDir::isAbsolutePath(reported) ? reported
                                                                           : root + u'/' + reported);
  // The slash belongs to the test: without it "/p/providers/70/x" would count as inside
  // "/p/providers/7". It also rules out the root folder itself.
  if (!candidate.startsWith(root + u'/')) return std::nullopt;
  // A link inside the folder could still point outside it.
  for (QFileInfo step(candidate); step.absoluteFilePath().startsWith(root + u'/');
       step = QFileInfo(step.absolutePath())) {
    // The loop climbs from the candidate through its parent folders. Parts that do not exist yet
    // are not links, so a file still to be written passes.
    if (step.isSymLink()) return std::nullopt;
  }
  // The loop stops before the root, which does not begin with itself plus a slash, so the root
  // needs its own test.
  if (QFileInfo(root).isSymLink()) return std::nullopt;
  return candidate;
}

QCoro::Task<QString> updateExternalProvider(QString name) {
  auto asking = invokeCoreAction(AppContext::current().service<CoreLauncher>().connectionPtr(),
                                 CoreAction::updateExternalProvider, name.toStdString());
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const Json data = answerData(answer);
  co_return data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString();
}

QCoro::Task<QString> sideLoadProvider(ExternalProvider provider, qint64 profileId, QByteArray content) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  // A provider without a path is treated like one whose path lies outside, and both throw below.
  const std::optional<QString> path =
      provider.path ? confinedProviderPath(folder, profileId, *provider.path) : std::nullopt;
  if (!path)
    throw std::runtime_error("provider path is outside the profile's provider folder");
  // The decoder reports malformed bytes, where QString::fromUtf8 would quietly put replacement
  // characters in their place. This and the path test come before mkpath, so refused input leaves
  // nothing on disk.
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(content);
  if (decoder.hasError()) throw std::runtime_error("provider file is not UTF-8 text");
  QDir().mkpath(QFileInfo(*path).absolutePath());
  auto writing = writeBytesAtomically(*path, content);
  // The core is asked only after the write has finished; if it throws, the core is not told of the
  // new content.
  co_await std::move(writing);
  Json data = Json::object();
  data["providerName"] = provider.name.toStdString();
  data["data"] = text.toStdString();
  auto asking = invokeCoreAction(AppContext::current().service<CoreLauncher>().connectionPtr(),
                                 CoreAction::sideLoadExternalProvider, data.dump());
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const Json reply = answerData(answer);
  co_return reply.is_string() ? QString::fromStdString(reply.get<std::string>()) : QString();
}

}  // namespace quorvex
