// What the account leaves on disk: no address, password or token in the
// clear, neither in the data and config folders nor in the runtime log, and
// the sealed values' readers across the forms a stored value can have.
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include "account/account_records.h"
#include "account_test_support.h"
#include "foundation/logging/log_file_writer.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/sealed_text.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

bool fileHolds(const QString& path, const QByteArray& needle) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) && f.readAll().contains(needle);
}

// Every file under `roots` whose bytes hold `needle`.
QStringList filesContaining(const QStringList& roots, const QByteArray& needle) {
  QStringList hits;
  for (const QString& root : roots) {
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (fileHolds(path, needle)) hits << path;
    }
  }
  return hits;
}

class AtRest : public AccountDoubleTest {
 protected:
  void SetUp() override {
    AccountDoubleTest::SetUp();
    AccountBoundaryHooks hooks;
    hooks.switchAccountScope = [this](QString, std::optional<QString> last, bool unknown) -> QCoro::Task<> {
      switches.push_back({last, unknown});
      co_return;
    };
    auth().setBoundaryHooks(hooks);
  }

  // The test's data folder holds its config folder unless the environment
  // names another one.
  QStringList scannedRoots() const {
    QStringList roots{home_.root()};
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.startsWith(home_.root())) roots << config;
    return roots;
  }
  QString runtimeLog() {
    auto& writer = context().service<LogFileWriter>();
    waitRethrow(writer.flush());
    return writer.logPath();
  }
  std::pair<QString, QString> tokens() {
    return {waitRethrow(storage().getAccessToken()).value_or(""), waitRethrow(storage().getRefreshToken()).value_or("")};
  }
  void expectNowhereInTheClear(const QStringList& secrets) {
    const QString log = runtimeLog();
    ASSERT_FALSE(log.isEmpty());
    ASSERT_TRUE(fileHolds(log, "[auth]")) << "the runtime log holds the session's lines";
    for (const QString& secret : secrets) {
      SCOPED_TRACE(secret.toStdString());
      ASSERT_FALSE(secret.isEmpty());
      EXPECT_EQ(filesContaining(scannedRoots(), secret.toUtf8()).join(", ").toStdString(), "");
    }
  }

  struct Switch {
    std::optional<QString> last;
    bool unknown;
  };
  std::vector<Switch> switches;
};

TEST_F(AtRest, SignInRefreshSignOutAndAnotherAccountLeaveNoSecretInTheClear) {
  // The demo account signs in and refreshes its record.
  ASSERT_EQ(signInDemo().code, 0);
  ASSERT_TRUE(waitRethrow(auth().fetchUserInfo()));
  waitUntil([&] { return unsealed("client_user_info").value_or("").contains(kDemoEmail); });
  const auto [demoAccess, demoRefresh] = tokens();
  EXPECT_TRUE(prefs().getString("client_user_info").value_or("").startsWith(kSealedTextPrefix));
  EXPECT_TRUE(prefs().getString("client_last_login_email").value_or("").startsWith(kSealedTextPrefix));
  EXPECT_TRUE(fileHolds(runtimeLog(), "d***@quorvex.test"));
  // The service's registration links carry the invite code.
  waitUntil([&] { return unsealed("client_register_urls").value_or("").contains(kDemoInvite); });
  expectNowhereInTheClear({kDemoEmail, kDemoPassword, demoAccess, demoRefresh, kDemoInvite});

  // Signed out, the login page still finds the last address.
  waitRethrow(auth().logout());
  ASSERT_EQ(auth().authState(), AuthState::unauthenticated);
  EXPECT_EQ(waitRethrow(auth().readLastLoginEmail()).email, kDemoEmail);
  EXPECT_FALSE(prefs().containsKey("client_user_info"));
  EXPECT_FALSE(prefs().containsKey("client_register_urls"));

  // Another account comes in; then the demo account again.
  const QString other = "second-owner@quorvex.test";
  const QString otherPassword = "second-secret-1";
  const RegistrationResult reg = registerNew(other, otherPassword);
  ASSERT_TRUE(reg.signedIn) << reg.result.message.toStdString();
  const auto [otherAccess, otherRefresh] = tokens();
  waitUntil([&] { return unsealed("client_user_info").value_or("").contains(other); });
  ASSERT_EQ(signInDemo().code, 0);
  waitUntil([&] { return unsealed("client_user_info").value_or("").contains(kDemoEmail); });
  const auto [lastAccess, lastRefresh] = tokens();

  // Each switch saw the address before it, opened from its sealed form.
  ASSERT_EQ(switches.size(), 3u);
  EXPECT_EQ(switches[1].last, kDemoEmail);
  EXPECT_EQ(switches[2].last, other);
  for (const Switch& s : switches) EXPECT_FALSE(s.unknown);
  EXPECT_EQ(waitRethrow(auth().readLastLoginEmail()).email, kDemoEmail);

  expectNowhereInTheClear({kDemoEmail, kDemoPassword, other, otherPassword, otherAccess, otherRefresh,
                           lastAccess, lastRefresh});
}

// Links an earlier version kept in plain text are read once and sealed.
TEST_F(AtRest, PlainRegisterLinksOfAnEarlierVersionAreSealedOnTheirFirstRead) {
  ASSERT_EQ(signInDemo().code, 0);
  const QString plain = R"([{"label":"site","url":"https://example.invalid/auth/register?code=PLAIN77"}])";
  ASSERT_TRUE(waitRethrow(prefs().setString("client_register_urls", plain)));
  waitRethrow(auth().restoreCachedUser(auth().currentGeneration()));
  ASSERT_EQ(auth().registerUrls().size(), 1);
  EXPECT_EQ(auth().registerUrls().front().url, "https://example.invalid/auth/register?code=PLAIN77");
  waitUntil([&] { return prefs().getString("client_register_urls").value_or("").startsWith(kSealedTextPrefix); });
  EXPECT_EQ(unsealed("client_register_urls"), plain);
  expectNowhereInTheClear({"PLAIN77"});
}

// The forms a stored address or user record can have, through every reader.
TEST(SealedAccountValues, EachStoredFormIsReadOrTreatedAsAbsent) {
  enum class Form { absent, plain, sealedHere, sealedElsewhere, damaged, truncated, number };
  struct Case {
    const char* name;
    Form form;
    bool readable;
    bool resealed;  // a plain value is sealed by its first read
  };
  const Case cases[] = {
      {"absent", Form::absent, false, false},
      {"plain from an earlier version", Form::plain, true, true},
      {"sealed here", Form::sealedHere, true, false},
      {"sealed on another machine", Form::sealedElsewhere, false, false},
      {"damaged", Form::damaged, false, false},
      {"too short to be sealed", Form::truncated, false, false},
      {"not a text", Form::number, false, false},
  };
  const QString address = "old-owner@quorvex.test";
  const Json record{{"id", 7},          {"email", address.toStdString()}, {"plan_name", "Trial"},
                    {"plan_expire", 0}, {"transfer_used", 0},             {"transfer_total", 0}};
  const QString keys[] = {"client_last_login_email", "client_user_info"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    AppContext& ctx = home.context();
    auto& prefs = ctx.service<PreferencesStore>();
    auto& storage = ctx.service<SecureStorage>();
    waitRethrow(prefs.open());
    for (const QString& key : keys) {
      const QString plain = key == keys[0] ? address : QString::fromStdString(record.dump());
      const SecretBytes elsewhere(crypto::randomBytes(crypto::kKeyLength));
      switch (c.form) {
        case Form::absent: break;
        case Form::plain: ASSERT_TRUE(waitRethrow(prefs.setString(key, plain))); break;
        case Form::sealedHere:
          ASSERT_TRUE(waitRethrow(prefs.setString(key, waitRethrow(storage.sealForPreferences(plain)))));
          break;
        case Form::sealedElsewhere: ASSERT_TRUE(waitRethrow(prefs.setString(key, sealText(plain, elsewhere)))); break;
        case Form::damaged: ASSERT_TRUE(waitRethrow(prefs.setString(key, QString(kSealedTextPrefix) + "%%not-base64%%"))); break;
        case Form::truncated: ASSERT_TRUE(waitRethrow(prefs.setString(key, QString(kSealedTextPrefix) + "AAECAw=="))); break;
        case Form::number: ASSERT_TRUE(waitRethrow(prefs.setInt(key, 42))); break;
      }
    }
    const std::optional<QString> storedBefore = prefs.getString(keys[1]);
    LogCapture logs;
    auto& auth = ctx.service<AuthService>();

    const LastLoginEmailRead last = waitRethrow(auth.readLastLoginEmail());
    EXPECT_EQ(last.present, c.form != Form::absent);
    EXPECT_EQ(last.email, c.readable ? std::optional<QString>(address) : std::nullopt);
    const auto user = waitRethrow(storage.getUserInfo());
    EXPECT_EQ(user, c.readable ? std::optional<Json>(record) : std::nullopt);
    const AccountOwnershipSignals owners = waitRethrow(auth.readAccountOwnershipSignals());
    EXPECT_EQ(owners.lastLoginEmailPresent, c.form != Form::absent);
    EXPECT_EQ(owners.userInfoPresent, c.form != Form::absent);
    EXPECT_EQ(owners.lastLoginEmail, last.email);
    EXPECT_EQ(owners.userInfoEmail, last.email);
    // An owner that cannot be read is an unknown owner, never "nobody".
    if (c.form != Form::absent && !c.readable) {
      EXPECT_EQ(decideResidue(address, false, std::nullopt, owners).code, "owner-unknown");
    }

    if (c.form != Form::absent && !c.readable) {
      EXPECT_TRUE(logs.contains("readLastLoginEmail: client_last_login_email", LogLevel::warning));
      EXPECT_TRUE(logs.contains("getUserInfo: client_user_info", LogLevel::warning));
    } else {
      EXPECT_FALSE(logs.contains("client_last_login_email", LogLevel::warning));
      EXPECT_FALSE(logs.contains("client_user_info", LogLevel::warning));
    }
    for (const QString& key : keys) {
      SCOPED_TRACE(key.toStdString());
      const QString stored = prefs.getString(key).value_or("");
      if (c.resealed) {
        EXPECT_TRUE(stored.startsWith(kSealedTextPrefix)) << stored.toStdString();
      } else if (key == keys[1]) {
        // A value that cannot be opened stays as it was, for nothing to be lost.
        EXPECT_EQ(prefs.getString(key), storedBefore);
      }
    }
    // Once sealed, the address is nowhere in the preferences file, and the
    // next read still finds it.
    EXPECT_FALSE(fileHolds(waitRethrow(prefs.filePath()), address.toUtf8()));
    if (c.readable) {
      EXPECT_EQ(waitRethrow(auth.readLastLoginEmail()).email, address);
    }
  }
}

}  // namespace
}  // namespace quorvex::test
