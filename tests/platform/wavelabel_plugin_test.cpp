// The Wi-Fi name plug-in as the client loads it, asked over its channel
// while a fake NetworkManager, iwd and ConnMan answer on a private system
// bus and a fake nmcli stands on PATH.
#include <gtest/gtest.h>

#include <QLibrary>

#include "foundation/async/shared_task.h"
#include "platform/plugin_registry.h"
#include "support/net_daemons.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

const QString kDevice = QStringLiteral("/org/freedesktop/NetworkManager/Devices/3");
const QString kWired = QStringLiteral("/org/freedesktop/NetworkManager/Devices/1");
const QString kAp = QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/7");

class WavelabelTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Returns with loaded_ still false when there is no daemon. SetUp checks for the daemon first,
    // so that case ends as a skip and not as a failed load.
    if (!FakeNetDaemons::shared()) return;
    registry_ = new PluginRegistry(QStringLiteral(QUORVEX_PLUGIN_DIR));
    loaded_ = registry_->load(QStringLiteral("wavelabel"));
  }
  void SetUp() override {
    net_ = FakeNetDaemons::shared();
    if (!net_) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(loaded_) << "libwavelabel.so did not load";
    net_->reset();
  }
  std::optional<QString> readName() {
    WifiNameReader reader(*registry_);
    return waitRethrow(reader.read());
  }
  // Describes one Wi-Fi device and its access point, and takes the manager's name on the bus last,
  // when the answers are already in place. The cases use state 100 for an active device and 70 for
  // one still connecting.
  void nmWifi(const QByteArray& ssid, quint32 state = 100) {
    net_->nmDevices({kDevice});
    net_->nmDevice(kDevice, 2, state, kAp);
    net_->nmAccessPoint(kAp, ssid);
    net_->own(kNetworkManager);
  }

  static inline PluginRegistry* registry_ = nullptr;
  static inline bool loaded_ = false;
  FakeNetDaemons* net_ = nullptr;
};

TEST_F(WavelabelTest, TheLookupChainAnswersTheFirstNameOrNull) {
  using Setup = std::function<void(WavelabelTest&)>;
  // Names are cleaned, not passed through: a byte that is no UTF-8 and a NUL each become U+FFFD,
  // while an empty name or one over the 32 bytes an SSID may have gives null. For nmcli the first
  // "yes:" line wins and its escapes are undone: "no:Other" is passed over, "yes:My\:Net" gives
  // "My:Net" and "yes:Later" is not reached. A doubled backslash becomes one, and a lone one at
  // the end stays.
  const struct {
    const char* label;
    Setup setup;
    std::optional<QString> want;
  } cases[] = {
      {"nothing on the bus", [](WavelabelTest&) {}, std::nullopt},
      {"NetworkManager, active Wi-Fi", [](WavelabelTest& t) { t.nmWifi("Home"); }, QStringLiteral("Home")},
      {"an SSID that is no UTF-8", [](WavelabelTest& t) { t.nmWifi("Caf\xe9"); }, QStringLiteral("Caf\uFFFD")},
      {"an SSID holding a NUL", [](WavelabelTest& t) { t.nmWifi(QByteArray("a\0b", 3)); },
       QStringLiteral("a\uFFFDb")},
      {"an SSID of 33 bytes", [](WavelabelTest& t) { t.nmWifi(QByteArray(33, 'x')); }, std::nullopt},
      {"an empty SSID", [](WavelabelTest& t) { t.nmWifi(""); }, std::nullopt},
      {"a device still connecting", [](WavelabelTest& t) { t.nmWifi("Home", 70); }, std::nullopt},
      {"a wired device before the Wi-Fi one",
       [](WavelabelTest& t) {
         t.nmWifi("Upstairs");
         // nmWifi listed the Wi-Fi device alone; this replaces the list with the wired one in
         // front, which must not end the search.
         t.net_->nmDevices({kWired, kDevice});
         t.net_->nmDevice(kWired, 1, 100, kAp);
       },
       QStringLiteral("Upstairs")},
      {"no access point",
       [](WavelabelTest& t) {
         t.nmWifi("Home");
         // On D-Bus the path "/" stands for no object, so the device is active but has no access
         // point to ask. The iwd case below uses the same path for a station without a network.
         t.net_->nmDevice(kDevice, 2, 100, QStringLiteral("/"));
       },
       std::nullopt},
      {"iwd alone, a station connected",
       [](WavelabelTest& t) {
         t.net_->iwdStation("/net/connman/iwd/0/4", "/net/connman/iwd/0/4/6b_psk", "Cafe Corner");
         t.net_->own(kIwd);
       },
       QStringLiteral("Cafe Corner")},
      {"iwd, a station connected to nothing",
       [](WavelabelTest& t) {
         t.net_->iwdStation("/net/connman/iwd/0/4", "/", "");
         t.net_->own(kIwd);
       },
       std::nullopt},
      {"ConnMan, Wi-Fi still associating",
       [](WavelabelTest& t) {
         // Neither entry may answer: the first is online but wired, the second is Wi-Fi but not
         // yet connected.
         t.net_->connmanServices({{"ethernet", "online", "Wired"}, {"wifi", "association", "Lobby"}});
         t.net_->own(kConnMan);
       },
       std::nullopt},
      {"ConnMan, Wi-Fi ready",
       [](WavelabelTest& t) {
         t.net_->connmanServices({{"wifi", "idle", "Old"}, {"wifi", "ready", "Lobby"}});
         t.net_->own(kConnMan);
       },
       QStringLiteral("Lobby")},
      {"names empty everywhere",
       [](WavelabelTest& t) {
         // Every source answers here, each with an empty name. The result must be null, not an
         // empty string.
         t.nmWifi("");
         t.net_->iwdStation("/net/connman/iwd/0/4", "/net/connman/iwd/0/4/n", "");
         t.net_->own(kIwd);
         t.net_->connmanServices({{"wifi", "online", ""}});
         t.net_->own(kConnMan);
         t.net_->nmcliAnswers("yes:\n");
       },
       std::nullopt},
      {"a device property that never answers, then iwd",
       [](WavelabelTest& t) {
         t.nmWifi("Home");
         // Only the State property hangs. The lookup has to give up on NetworkManager and go on to
         // iwd, so "Behind" is expected although "Home" is set.
         t.net_->send("hang " + kDevice + " org.freedesktop.NetworkManager.Device State");
         t.net_->iwdStation("/net/connman/iwd/0/4", "/net/connman/iwd/0/4/6b_psk", "Behind");
         t.net_->own(kIwd);
       },
       QStringLiteral("Behind")},
      {"nmcli alone, an escaped colon",
       [](WavelabelTest& t) { t.net_->nmcliAnswers("no:Other\nyes:My\\:Net\nyes:Later\n"); }, QStringLiteral("My:Net")},
      {"nmcli, backslashes", [](WavelabelTest& t) { t.net_->nmcliAnswers("yes:a\\\\b\\"); }, QStringLiteral("a\\b\\")},
      {"nmcli, no active line", [](WavelabelTest& t) { t.net_->nmcliAnswers("no:Other\n"); }, std::nullopt},
      {"nmcli that hangs: null within the cap", [](WavelabelTest& t) { t.net_->nmcliHangs(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp runs once for the whole table, so each case clears the bus names and answers of the
    // one before it.
    net_->reset();
    c.setup(*this);
    EXPECT_EQ(readName(), c.want);
  }
}

TEST_F(WavelabelTest, PermissionsAnswerZeroAndOtherMethodsAreNotImplemented) {
  for (const char* method : {"checkPermission", "requestPermission"}) {
    const PluginAnswer answer = waitRethrow(registry_->invoke(QStringLiteral("wifi_ssid"), QString::fromLatin1(method)));
    EXPECT_EQ(answer.kind, PluginAnswer::Kind::value) << method;
    EXPECT_EQ(answer.value, PluginAnswer::Value::integer) << method;
    EXPECT_EQ(answer.integer, 0) << method;
  }
  // Method names are matched exactly: another case, an added suffix and an empty name are all
  // refused. A channel nobody handles gives noHandler instead, which callers can tell from
  // notImplemented.
  for (const char* method : {"getssid", "getSsid2", ""}) {
    const PluginAnswer answer = waitRethrow(registry_->invoke(QStringLiteral("wifi_ssid"), QString::fromLatin1(method)));
    EXPECT_EQ(answer.kind, PluginAnswer::Kind::notImplemented) << method;
  }
  EXPECT_EQ(waitRethrow(registry_->invoke(QStringLiteral("no_such_channel"), QStringLiteral("getSsid"))).kind,
            PluginAnswer::Kind::noHandler);
}

TEST_F(WavelabelTest, AMissingLibraryIsRefusedAndItsNameIsUnreadable) {
  PluginRegistry empty(QStringLiteral("/nonexistent-plugin-folder"));
  EXPECT_FALSE(empty.load(QStringLiteral("wavelabel")));
  WifiNameReader reader(empty);
  try {
    // A failed load leaves the registry usable, and the read over it throws. Returning any value,
    // even null, would be wrong, hence the explicit failure after it.
    waitRethrow(reader.read());
    ADD_FAILURE() << "read without the plug-in answered";
  } catch (const WifiNameError& error) {
    EXPECT_EQ(error.kind(), WifiNameError::Kind::unavailable);
  }
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// The client's side of an answer, from a plug-in that answers what the
// case chooses.
TEST(PluginAnswerTest, AnAnswerThatIsNoNameIsUnreadable) {
  PluginRegistry registry(QStringLiteral(QUORVEX_TEST_PLUGIN_DIR));
  ASSERT_TRUE(registry.load(QStringLiteral("answerer")));
  WifiNameReader reader(registry);
  const struct {
    const char* gives;
    // Null is a proper answer, meaning no name, and differs from an unreadable one, which throws.
    // Where readable is false, name is not compared.
    std::optional<QString> name;  // when readable
    bool readable;
  } cases[] = {
      {"ok", QStringLiteral("Ok"), true},
      {"null", std::nullopt, true},
      {"nul", std::nullopt, false},
      {"invalid", std::nullopt, false},
      {"long", std::nullopt, false},
      {"int", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gives);
    // The plug-in runs in this process, so the variable set here chooses its next answer.
    qputenv("ANSWERER_GIVES", c.gives);
    try {
      EXPECT_EQ(waitRethrow(reader.read()), c.name);
      EXPECT_TRUE(c.readable);
    } catch (const WifiNameError& error) {
      EXPECT_FALSE(c.readable);
      EXPECT_EQ(error.kind(), WifiNameError::Kind::decode);
    }
  }
  using SecondAnswer = int (*)();
  // The registry has already loaded this library, so the same path resolves into that instance.
  // The pointer outlives the temporary QLibrary, whose destructor does not unload.
  auto second = reinterpret_cast<SecondAnswer>(
      QLibrary(QStringLiteral(QUORVEX_TEST_PLUGIN_DIR "/libanswerer.so")).resolve("answerer_second_answer"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second(), -1) << "a call is answered once";
  qputenv("ANSWERER_GIVES", "drop");
  // A dropped call surfaces as BrokenPromiseError, not as the WifiNameError that a bad answer
  // gives.
  EXPECT_THROW(waitRethrow(reader.read()), BrokenPromiseError) << "a dropped call ends, never hangs";
  qunsetenv("ANSWERER_GIVES");
}

}  // namespace
}  // namespace quorvex::test
