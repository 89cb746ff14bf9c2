// Covers how profiles enter and leave the client: links, typed addresses, QR images, clipboard
// text, chosen files and side-loaded provider files, plus the timer for automatic updates. The
// plain tests check functions on values alone. The fixture tests run the imports service in a
// temporary home against a loopback HTTP server, with its ports replaced by lambdas that record
// into the fixture. An outcome is then read from the recorded messages and profiles, the server's
// hit count and the files on disk. The macro stands before the includes because the ZXing headers
// can only see what was defined ahead of them.
#define ZX_USE_UTF8 1
#include "profiles/profile_imports.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFileInfo>

#include "foundation/app_context.h"
#include "profiles/profile_http.h"
#include "profiles/profile_page_flows.h"
#include "profiles/subscription_service.h"
#include "secure_storage/time_ordered_id.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/vault/profile_files.h"
#include "profiles_test_support.h"
#include "platform/app_link_source.h"
#include "support/eventually.h"
#include "support/file_chooser_double.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

using test::waitRethrow;

QImage qrImage(const std::string& text) {
  // 200 by 200 is the requested size. The image below takes its dimensions from the returned
  // matrix instead, so the pixel loop stays in range if the writer needs more room.
  const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).encode(text, 200, 200);
  QImage image(bits.width(), bits.height(), QImage::Format_RGB32);
  for (int y = 0; y < bits.height(); ++y)
    for (int x = 0; x < bits.width(); ++x) image.setPixel(x, y, bits.get(x, y) ? 0xff000000 : 0xffffffff);
  return image;
}

// Both the host form and the path form of the link are accepted, and the address comes back
// percent-decoded: "%3Ftoken%3D1" becomes "?token=1". An absent url, an empty url and a different
// action all give nullopt.
TEST(ImportChecks, InstallConfigLinks) {
  struct Case {
    const char* link;
    std::optional<QString> url;
  };
  const std::vector<Case> cases = {
      {"quorvex://install-config?url=https%3A%2F%2Fsub.example%2Fa%3Ftoken%3D1",
       QStringLiteral("https://sub.example/a?token=1")},
      {"quorvex://open/install-config?url=https://sub.example/b", QStringLiteral("https://sub.example/b")},
      {"quorvex://install-config", std::nullopt},
      {"quorvex://install-config?url=", std::nullopt},
      {"quorvex://other?url=https://sub.example/c", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(installConfigUrl(QUrl(QString::fromUtf8(c.link))), c.url) << c.link;
}

TEST(ImportChecks, UrlDialogInput) {
  // The result is a message key naming the complaint; nullopt means the input is accepted.
  EXPECT_EQ(checkImportUrlInput(QString()), QStringLiteral("emptyTip"));
  EXPECT_EQ(checkImportUrlInput(QStringLiteral("sub.example/x")), QStringLiteral("urlTip"));
  // The dialog check does not trim, so one leading space is enough to be refused. The clipboard
  // import differs: it accepts an address with white space around it.
  EXPECT_EQ(checkImportUrlInput(QStringLiteral(" https://sub.example")), QStringLiteral("urlTip"));
  EXPECT_EQ(checkImportUrlInput(QStringLiteral("https://sub.example/x")), std::nullopt);
  EXPECT_EQ(checkImportUrlInput(QStringLiteral("http://sub.example/x")), std::nullopt);
  // Nothing but http and https is taken: the download could not follow it.
  EXPECT_EQ(checkImportUrlInput(QStringLiteral("ftp://sub.example/x")), QStringLiteral("urlTip"));
  // The scheme is compared case-sensitively, so an upper-case HTTPS is turned down like an unknown
  // scheme.
  EXPECT_EQ(checkImportUrlInput(QStringLiteral("HTTPS://sub.example/x")), QStringLiteral("urlTip"));
  EXPECT_FALSE(isFetchableProfileUrl(QStringLiteral("ftp://sub.example/x")));
}

// An image without a code and a null image are ordinary input here: both give nullopt and neither
// throws.
TEST(ImportChecks, QrCodesDecodeToTheirText) {
  EXPECT_EQ(decodeQrImage(qrImage("https://sub.example/q?token=abc")),
            QStringLiteral("https://sub.example/q?token=abc"));
  QImage blank(120, 120, QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_EQ(decodeQrImage(blank), std::nullopt);
  EXPECT_EQ(decodeQrImage(QImage()), std::nullopt);
}

// Every profile has a 60 minute interval. Number 1 was updated 61 minutes ago and is due, 2 sits
// exactly on the limit and is not, 3 has automatic updates off, 4 was never updated and counts as
// due, and 5 has no address to fetch from.
TEST(ImportChecks, WhichProfilesAreDueAtStart) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(test::FakeClock::kDefaultWallMs);
  const auto make = [&](qint64 id, bool autoUpdate, std::optional<qint64> minutesAgo, QString url) {
    Profile p;
    p.id = id;
    p.autoUpdate = autoUpdate;
    p.autoUpdateDuration = std::chrono::minutes(60);
    // Without a value the date stays unset, which stands for a profile that was never updated. 61
    // minutes ago becomes now minus 3660 seconds.
    if (minutesAgo) p.lastUpdateDate = now.addSecs(-*minutesAgo * 60);
    p.url = url;
    return p;
  };
  const QString url = QStringLiteral("https://sub.example/x");
  const QList<Profile> list = {make(1, true, 61, url),  make(2, true, 60, url),
                               make(3, false, 600, url), make(4, true, std::nullopt, url),
                               make(5, true, 600, QString())};
  QList<qint64> ids;
  for (const Profile& p : dueProfiles(list, now, false, std::nullopt)) ids << p.id;
  EXPECT_EQ(ids, (QList<qint64>{1, 4}));  // exactly due now is not yet due
  ids.clear();
  for (const Profile& p : dueProfiles(list, now, true, 4)) ids << p.id;
  EXPECT_EQ(ids, QList<qint64>{4});  // signed in: the managed profile only
  // Signed in without a managed profile nothing is due, not even the overdue profiles the
  // signed-out call returned.
  EXPECT_TRUE(dueProfiles(list, now, true, std::nullopt).isEmpty());
}

// Profile 7 may only use files below providers/7. The check has to hold for the resolved location
// and not just for the text of the path, which is why a real folder tree with a link is built
// first.
TEST(ImportChecks, ProviderPathsStayInTheProfilesProviderFolder) {
  QTemporaryDir dir;
  const QString profiles = dir.path() + "/profiles";
  const QString root = profiles + "/providers/7";
  QDir().mkpath(root + "/rules");
  QDir().mkpath(dir.path() + "/elsewhere");
  // A link inside the allowed folder that leads out of it. The path escape/x.yaml starts with the
  // right root, so a comparison of prefixes alone would let it through.
  QFile::link(dir.path() + "/elsewhere", root + "/escape");
  // The file a.yaml does not exist at this point; only its folder does. A path must be accepted
  // before its first write.
  EXPECT_EQ(confinedProviderPath(profiles, 7, root + "/rules/a.yaml"), root + "/rules/a.yaml");
  // A relative path is taken from the provider folder, not from the working directory of the
  // process.
  EXPECT_EQ(confinedProviderPath(profiles, 7, QStringLiteral("rules/b.yaml")), root + "/rules/b.yaml");
  // In order: the folder of profile 8 reached by climbing, a relative climb, an absolute path
  // elsewhere, the root itself, which is a folder and no file in it, the link that leads out, and
  // an empty path.
  for (const QString& bad : {root + "/../8/a.yaml", QStringLiteral("../../../etc/passwd"),
                             QStringLiteral("/etc/passwd"), root, root + "/escape/x.yaml", QString()})
    EXPECT_EQ(confinedProviderPath(profiles, 7, bad), std::nullopt) << bad.toStdString();
}

// Runs the real imports service with its surroundings recorded. Tests start signed out, with 99 as
// the managed profile, and change either before the call they examine.
class ProfileImportTest : public test::CoreHomeTest {
 protected:
  void SetUp() override {
    CoreHomeTest::SetUp();
    // The handler runs on the server's thread, so the counter it raises is atomic. The route
    // matches the path without its query, so a request for /sub?token=secret would be counted as
    // well, which gives the tests that expect zero hits their force.
    server_.server().Get("/sub", [this](const httplib::Request&, httplib::Response& res) {
      ++server_.hits;
      res.set_header("subscription-userinfo", "upload=1; download=2; total=3; expire=4");
      res.set_content(test::nodeConfig("mine").toStdString(), "text/yaml");
    });
    auto& p = imports().ports();
    // Reads the member at each call, so a test can sign in halfway through by setting signedIn_.
    p.isSignedIn = [this] { return signedIn_; };
    p.managedProfileId = [] { return std::optional<qint64>(99); };
    p.showMessage = [this](QString text) { messages_ << text; };
    p.showError = [this](QString title, QString text) { messages_ << title + ": " + text; };
    // Only the profile record ends here. The import itself still writes the YAML file to the
    // temporary home, so a test can check the record in saved_ and the file on disk separately.
    p.saveProfileAndSelectIfNone = [this](Profile profile) -> QCoro::Task<void> {
      saved_.push_back(profile);
      co_return;
    };
    p.deleteProfile = [this](qint64 id) -> QCoro::Task<void> {
      deleted_.push_back(id);
      co_return;
    };
  }
  ProfileImports& imports() { return home_.context().service<ProfileImports>(); }

  test::LocalHttpServer server_;
  bool signedIn_ = false;
  QStringList messages_;
  std::vector<Profile> saved_;
  std::vector<qint64> deleted_;
};

// The core is not started, because the refusal has to come before any work. Four entry points give
// four identical messages, no request and no saved profile.
TEST_F(ProfileImportTest, SignedInEveryManualImportIsRefusedBeforeTheNetwork) {
  signedIn_ = true;
  EXPECT_FALSE(waitRethrow(imports().addProfileFromUrl(server_.url("/sub"))));
  EXPECT_FALSE(waitRethrow(imports().importProfileFromClipboard(server_.url("/sub"))));
  EXPECT_FALSE(waitRethrow(imports().importProfileFromQrImage(qrImage(server_.url("/sub").toStdString()))));
  EXPECT_FALSE(waitRethrow(imports().importProfileFromFile(QStringLiteral("a.yaml"), test::nodeConfig())));
  EXPECT_EQ(server_.hits.load(), 0);
  EXPECT_EQ(messages_, QStringList(4, manualImportRefusedText()));
  EXPECT_TRUE(saved_.empty());
}

TEST_F(ProfileImportTest, SignedOutALinkAFileAndAQrCodeEachAddAProfile) {
  startCore();
  // The added space and line break must be trimmed before the text is judged and fetched.
  const auto fromClipboard = waitRethrow(imports().importProfileFromClipboard(" " + server_.url("/sub") + "\n"));
  ASSERT_TRUE(fromClipboard) << messages_.join(u'|').toStdString();
  // The four numbers come from the subscription-userinfo header that the fixture's route sends:
  // upload, download, total and expire.
  EXPECT_EQ(fromClipboard->subscriptionInfo, (SubscriptionInfo{1, 2, 3, 4}));
  EXPECT_TRUE(test::readBytes(yamlPath(fromClipboard->id)).contains("mine"));

  const auto fromQr = waitRethrow(imports().importProfileFromQrImage(qrImage(server_.url("/sub").toStdString())));
  ASSERT_TRUE(fromQr);
  // The address is the one already imported from the clipboard. Imports are not merged by address,
  // so the second one gets its own id and its own file.
  EXPECT_NE(fromQr->id, fromClipboard->id);

  // The file name tries to climb out of the folder. Just its last part survives, as the label,
  // while the stored file is named after the profile's id.
  const auto fromFile =
      waitRethrow(imports().importProfileFromFile(QStringLiteral("../../outside.yaml"), test::nodeConfig("f")));
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->label, QStringLiteral("outside.yaml"));
  EXPECT_TRUE(test::readBytes(yamlPath(fromFile->id)).contains("f"));
  EXPECT_FALSE(QFileInfo::exists(home_.supportDir() + "/outside.yaml"));
  EXPECT_EQ(saved_.size(), 3u);

  // A clipboard without an address changes nothing.
  messages_.clear();
  // Counts as a failed import: no fourth profile is saved, and the user gets one message.
  EXPECT_FALSE(waitRethrow(imports().importProfileFromClipboard(QStringLiteral("just text"))));
  EXPECT_EQ(saved_.size(), 3u);
  // The refusal is a sentence, not the table's key.
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_EQ(messages_.front(), QStringLiteral("URL must be a url"));
}

// A link the desktop or a second start hands over is never taken: signed
// out the user hears why, signed in it is ignored; either way nothing is
// fetched or stored.
TEST_F(ProfileImportTest, AnInstallConfigLinkIsRefusedAndStoresNothing) {
  test::LogCapture logs;
  // Overrides the fixture's 99, so this test runs with no managed profile.
  imports().ports().managedProfileId = [] { return std::optional<qint64>(); };
  AppLinkSource& source = home_.context().service<AppLinkSource>();
  // Joins the listener to the imports service, so the link travels the whole way from the source
  // through the listener to the refusal.
  home_.context().service<AppLinkListener>().initAppLinksListen(
      [this](QString url) { imports().handleInstallConfigLink(url); });
  // The inner address is percent-encoded so that its own query stays part of the url value. Its
  // token is the marker searched for in the log below.
  const QUrl link(QStringLiteral("quorvex://install-config?url=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(server_.url("/sub?token=secret"))));

  source.deliver(link);
  ASSERT_TRUE(test::eventually([&] { return !messages_.isEmpty(); })) << "the refusal";
  EXPECT_EQ(messages_, QStringList{manualImportRefusedText()});
  EXPECT_TRUE(logs.contains("[app-link] install-config refused while signed out"));
  EXPECT_FALSE(logs.mentions(QStringLiteral("secret")));

  signedIn_ = true;
  messages_.clear();
  source.deliver(link);
  // Signed in there is no message to wait for, so the log line is the sign that the link was
  // handled. Checking for an empty message list before it appears would prove nothing.
  ASSERT_TRUE(test::eventually([&] { return logs.contains("[app-link] install-config ignored while signed in"); }));
  EXPECT_TRUE(messages_.isEmpty());

  EXPECT_EQ(server_.hits.load(), 0);
  EXPECT_TRUE(saved_.empty());
  // QDir lists nothing for a folder that does not exist, so this holds whether or not the folder
  // was ever created.
  EXPECT_TRUE(QDir(home_.supportDir() + "/profiles").entryList(QDir::Files).isEmpty());
}

TEST_F(ProfileImportTest, OpeningOrExportingAMissingFileCreatesNothing) {
  // A missing profile file is reported as nullopt by both calls, not by an exception. Neither may
  // leave an empty file behind, which would later pass for a profile.
  EXPECT_EQ(waitRethrow(loadProfileFileInfo(5)), std::nullopt);
  EXPECT_EQ(waitRethrow(exportProfileBytes(5)), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(yamlPath(5)));
  test::writeBytes(yamlPath(5), "abc");
  const auto info = waitRethrow(loadProfileFileInfo(5));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 3);
  EXPECT_EQ(waitRethrow(exportProfileBytes(5)), QByteArray("abc"));
}

TEST_F(ProfileImportTest, AnExportOpensTheSealedTextAndLeavesNoPlaintextBehind) {
  const QString folder = QFileInfo(yamlPath(6)).absolutePath();
  // The same installation key has to seal the file here and open it in the export, so it is taken
  // from the service and not made up.
  const SecretBytes key = waitRethrow(home_.context().service<InstallationIdentity>().loadConfigEncryptionKey());
  test::writeBytes(profileBinPath(folder, 6), crypto::sealAesGcm(QByteArray("proxies: []\nrules: []\n"), key));
  // Hidden files are listed too, so a temporary dot file left by the export would show up as a
  // difference between the two listings.
  const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(waitRethrow(exportProfileBytes(6)), QByteArray("proxies: []\nrules: []\n"));
  EXPECT_FALSE(QFileInfo::exists(yamlPath(6)));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
  // The sealed file alone is enough for the file information; no YAML file is needed beside it.
  EXPECT_TRUE(waitRethrow(loadProfileFileInfo(6)));
}

// The page's imports through the file chooser: each asks with its own bound,
// a cancel imports nothing, a chosen file or QR image becomes a profile.
TEST_F(ProfileImportTest, AChosenFileOrQrImageIsImportedAndACancelImportsNothing) {
  startCore();
  // The chooser returns the bytes of a file, so the QR picture is encoded as PNG first and the
  // import has to decode it again.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(qrImage(server_.url("/sub").toStdString()).save(&buffer, "PNG"));
  struct Case {
    const char* name;
    bool qr;
    std::optional<PickedFile> picked;
    qint64 bound;
    // The total so far, not the gain of the row, since saved_ is not cleared between rows: 0, 0,
    // 1, 2.
    std::size_t savedAfter;
  };
  const Case cases[] = {
      {"file cancelled", false, std::nullopt, kMaxProfileBodyBytes, 0},
      {"qr cancelled", true, std::nullopt, kMaxQrImageBytes, 0},
      {"file", false, test::pickedFile(QStringLiteral("mine.yaml"), test::nodeConfig("f")), kMaxProfileBodyBytes, 1},
      {"qr image", true, test::pickedFile(QStringLiteral("code.png"), png), kMaxQrImageBytes, 2},
  };
  for (const Case& c : cases) {
    // A new double for each row, so the recorded bounds belong to that row alone and must hold
    // exactly one entry.
    test::FileChooserDouble chooser;
    chooser.picked = c.picked;
    waitRethrow(c.qr ? importChosenQrImage(&chooser, &imports()) : importChosenProfileFile(&chooser, &imports()));
    EXPECT_EQ(chooser.bounds, QList<qint64>{c.bound}) << c.name;
    // Fatal on a mismatch, because the lines after the loop index saved_ and would read past its
    // end if the file import had saved nothing.
    ASSERT_EQ(saved_.size(), c.savedAfter) << c.name << ": " << messages_.join(u'|').toStdString();
  }
  EXPECT_EQ(saved_[0].label, QStringLiteral("mine.yaml"));
  EXPECT_TRUE(test::readBytes(yamlPath(saved_[0].id)).contains("f"));
  EXPECT_EQ(server_.hits.load(), 1) << "the QR code's address is fetched";
}

TEST_F(ProfileImportTest, AnExportHandsTheStoredTextToTheChooserAndAMissingFileAsksNothing) {
  test::FileChooserDouble chooser;
  // The missing text must be noticed before the user is asked for a place to save it, hence the
  // empty list of saves after the exception.
  EXPECT_THROW(waitRethrow(exportProfileToChosenFile(&chooser, 7, QStringLiteral("seven.yaml"))), std::runtime_error);
  EXPECT_TRUE(chooser.saved.isEmpty());

  test::writeBytes(yamlPath(7), "proxies: []\n");
  waitRethrow(exportProfileToChosenFile(&chooser, 7, QStringLiteral("seven.yaml")));
  ASSERT_EQ(chooser.saved.size(), 1);
  EXPECT_EQ(chooser.saved.front().first, QStringLiteral("seven.yaml"));
  EXPECT_EQ(chooser.saved.front().second, QByteArray("proxies: []\n"));
  // A cancelled save is no failure.
  chooser.cancelSave = true;
  EXPECT_NO_THROW(waitRethrow(exportProfileToChosenFile(&chooser, 7, QStringLiteral("seven.yaml"))));
}

class ManagedRefreshTexts : public test::TempHomeTest {};

// An error outranks the observation: the first row carries applied as well and still reads as a
// failure. The two uncertain observations, indeterminate and notObserved, share one sentence.
TEST_F(ManagedRefreshTexts, EachOutcomeOfTheFetchHasItsSentence) {
  struct Case {
    std::optional<QString> error;
    ApplyObservation observation;
    QString text;
  };
  const Case cases[] = {
      {QStringLiteral("offline"), ApplyObservation::applied, QStringLiteral("Refresh failed: offline")},
      {std::nullopt, ApplyObservation::applied, QStringLiteral("Configuration updated")},
      {std::nullopt, ApplyObservation::notApplied,
       QStringLiteral("The configuration was downloaded but could not be applied this time; please try again later")},
      {std::nullopt, ApplyObservation::indeterminate,
       QStringLiteral("The configuration was saved; whether it took effect is still being confirmed")},
      {std::nullopt, ApplyObservation::notObserved,
       QStringLiteral("The configuration was saved; whether it took effect is still being confirmed")},
  };
  for (const Case& c : cases) {
    SubscriptionFetchResult result;
    result.error = c.error;
    result.observation = c.observation;
    EXPECT_EQ(managedRefreshText(result), c.text) << int(c.observation);
  }
}

// 99 is the managed id set by the fixture. Its refusal must not reach the delete port, so the
// recorded list ends up with 5 alone, and deleting 5 adds no message.
TEST_F(ProfileImportTest, TheManagedProfileCannotBeDeletedByHand) {
  EXPECT_FALSE(waitRethrow(imports().deleteProfileAction(99)));
  EXPECT_EQ(messages_, QStringList{managedDeleteRefusedText()});
  EXPECT_TRUE(waitRethrow(imports().deleteProfileAction(5)));
  EXPECT_EQ(deleted_, std::vector<qint64>{5});
}

TEST_F(ProfileImportTest, CopyingALinkPutsTheAddressOnTheClipboard) {
  Profile withUrl = newProfile(std::nullopt, QStringLiteral("https://sub.example/c?token=1"));
  // A known earlier text, so the comparison below cannot pass on something left over on the
  // clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  EXPECT_TRUE(imports().copyProfileLinkAction(withUrl));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), withUrl.url);
  EXPECT_EQ(messages_.size(), 1);
  // A file profile has no address: the clipboard keeps what it had.
  EXPECT_FALSE(imports().copyProfileLinkAction(newProfile(QStringLiteral("local.yaml"))));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), withUrl.url);
  // The count stays at one: copying from a profile without an address fails silently.
  EXPECT_EQ(messages_.size(), 1);
}

TEST_F(ProfileImportTest, ASideLoadOutsideTheProviderFolderWritesNothing) {
  ExternalProvider provider;
  provider.name = QStringLiteral("rules");
  // The folder belongs to profile 8 while the load below is for profile 7, so the path lies
  // outside what 7 may write.
  provider.path = home_.supportDir() + "/profiles/providers/8/x.yaml";
  EXPECT_THROW(waitRethrow(sideLoadProvider(provider, 7, "payload: []")), std::runtime_error);
  EXPECT_FALSE(QFileInfo::exists(*provider.path));
}

// What the listener takes from links: only install-config links whose
// address the client can fetch; every link is logged without its query.
TEST(AppLinks, TheListenerTakesFetchableInstallConfigAddressesOnly) {
  AppContext context;
  test::LogCapture logs;
  AppLinkSource& source = context.service<AppLinkSource>();
  // Before anyone listens the link waits.
  source.deliver(QUrl(QStringLiteral("quorvex://install-config?url=https%3A%2F%2Fsub.example%2Fa%3Ftoken%3Dkept")));
  QStringList taken;
  AppLinkListener& listener = context.service<AppLinkListener>();
  listener.initAppLinksListen([&taken](QString url) { taken << url; });
  EXPECT_TRUE(taken.isEmpty());  // handed over on the next turn, not inside set-up
  ASSERT_TRUE(test::eventually([&] { return taken.size() == 1; }));
  EXPECT_EQ(taken.front(), QStringLiteral("https://sub.example/a?token=kept"));

  struct Case {
    const char* link;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"quorvex://install-config?url=http%3A%2F%2Fsub.example%2Fplain", true},
      {"quorvex://install-config?url=ftp%3A%2F%2Fsub.example%2Ff", false},
      {"quorvex://install-config?url=file%3A%2F%2F%2Fetc%2Fpasswd", false},
      {"quorvex://install-config", false},
      {"quorvex://other?url=https%3A%2F%2Fsub.example%2Fo", false},
  };
  // No waiting here: with a listener in place delivery has finished when deliver returns. An empty
  // list therefore means the link was refused, not that it is late.
  for (const Case& c : cases) {
    taken.clear();
    source.deliver(QUrl(QString::fromUtf8(c.link)));
    EXPECT_EQ(taken.size(), c.taken ? 1 : 0) << c.link;
  }
  EXPECT_TRUE(logs.contains("initAppLinksListen"));
  // The logged address ends at its path. The query with the token is cut, which the search for
  // "kept" below confirms.
  EXPECT_TRUE(logs.contains("onAppLink: quorvex://install-config (url=https://sub.example/a)"));
  EXPECT_TRUE(logs.contains("onAppLink: quorvex://other"));
  EXPECT_FALSE(logs.mentions(QStringLiteral("kept")));

  // Listening again replaces the subscription: one callback per link.
  QStringList second;
  listener.initAppLinksListen([&second](QString url) { second << url; });
  taken.clear();
  source.deliver(QUrl(QStringLiteral("quorvex://install-config?url=https%3A%2F%2Fsub.example%2Fb")));
  EXPECT_TRUE(taken.isEmpty());
  EXPECT_EQ(second, QStringList{QStringLiteral("https://sub.example/b")});
}

TEST(ProfileUpdates, TheTimerRunsEveryTwentyMinutesAndSurvivesAFailure) {
  AppContext context;
  test::FakeClock& clock = test::FakeClock::install(context);
  test::LogCapture logs;
  int runs = 0;
  // The function is a coroutine, so the exception of the first run is carried by its task to
  // whoever awaits it and does not break out of the clock's advance.
  ProfileUpdateTimer timer(clock, [&runs]() -> QCoro::Task<void> {
    ++runs;
    if (runs == 1) throw std::runtime_error("offline");
    co_return;
  });
  EXPECT_FALSE(timer.armed());
  timer.arm();
  // 19 minutes are one short of the interval, so nothing runs; the next minute completes the 20
  // and gives the first run.
  clock.advance(std::chrono::minutes(19));
  EXPECT_EQ(runs, 0);
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(logs.contains("[profiles] automatic update failed: offline"));
  // Armed again although the run failed. Without this one offline moment would end automatic
  // updates for the rest of the session.
  EXPECT_TRUE(timer.armed());
  clock.advance(std::chrono::minutes(20));
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(timer.armed());
}

}  // namespace
}  // namespace quorvex
