// Reading and writing the settings record and its parts: defaults, the
// kinds a member may take, and the written form.
#include <gtest/gtest.h>

#include <functional>

#include "models/config.h"
#include "support/printing.h"

namespace quorvex {
namespace {

// Turns JSON literals into records and back to pin down which input is repaired, which is refused
// and how the result is written. The table test reads a literal through the record's own fromJson,
// writes it again and compares the text with the default record plus a patch. The tests after it
// build records in code and check the written form, the printable text, the round trip and the
// state seeds. The password is the one field followed through all of these, as it must not show in
// any output.
Json parse(const char* text) {
  return Json::parse(text);
}

// What a record reads from `input`, written back; none when the read fails.
template <class R>
std::optional<Json> readBack(const Json& input) {
  // Only a read error counts as a refusal. Any other exception passes through and fails the test,
  // so a crash in a reader cannot be taken for an expected failure.
  try {
    return R::fromJson(input).toJson();
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

// The default record's JSON with `patch` laid over it (one level deep for
// nested objects named in the patch).
template <class R>
Json defaultWith(const Json& patch, const R& base = R{}) {
  // A member named in the patch replaces the default's member whole. An existing key keeps its
  // place when it is assigned, so the result can be compared as text with a record that was really
  // written.
  Json out = base.toJson();
  for (auto it = patch.begin(); it != patch.end(); ++it) out[it.key()] = it.value();
  return out;
}

struct ReadCase {
  const char* name;
  // Holding the reader as a function lets records of different types stand in one table; the type
  // is fixed when the row is made.
  std::function<std::optional<Json>(const Json&)> read;
  const char* input;
  std::optional<Json> expected;  // none: the read fails
};

template <class R>
ReadCase reads(const char* name, const char* input, const char* patch, const R& base = R{}) {
  // An expected value is built from the record's own defaults, so a row lists just the members
  // that differ. "{}" means that the input reads as the plain default.
  return {name, &readBack<R>, input, defaultWith<R>(parse(patch), base)};
}

template <class R>
ReadCase fails(const char* name, const char* input) {
  return {name, &readBack<R>, input, std::nullopt};
}

TEST(SettingsRecords, ReadingTakesDefaultsAndRefusesWrongKinds) {
  const Json defaultTiles = Json::array({"tunButton", "vpnButton", "outboundMode"});
  // An unknown name is treated differently from place to place. In the tile list it brings back
  // the default tiles, and inside the settings an unknown theme mode gives the default theme,
  // losing "pureBlack" as well. Read as a record of its own, the same theme is refused. Values of
  // the wrong kind, such as a number for a theme, are refused in both.
  const ReadCase cases[] = {
      reads<AppSettingProps>("tiles with an unknown member fall back whole",
                             R"({"dashboardWidgets": ["memoryInfo", "bogus"]})", "{}"),
      reads<AppSettingProps>("tiles with a null fall back whole",
                             R"({"dashboardWidgets": ["memoryInfo", null]})", "{}"),
      reads<AppSettingProps>("known tiles are kept", R"({"dashboardWidgets": ["memoryInfo"]})",
                             R"({"dashboardWidgets": ["memoryInfo"]})"),
      fails<AppSettingProps>("tiles that are one text", R"({"dashboardWidgets": "tunButton"})"),
      fails<AppSettingProps>("an unknown restore strategy", R"({"restoreStrategy": "merge"})"),
      reads<DAVProps>("an account without a file name", R"({"uri": "https://dav", "user": "u"})",
                      R"({"uri": "https://dav", "user": "u"})"),
      fails<DAVProps>("an account without an address", R"({"user": "u"})"),
      fails<DAVProps>("an account whose user is a number", R"({"uri": "x", "user": 5})"),
      reads<ThemeProps>("a stored theme without a primary colour has none",
                        R"({"themeMode": "dark"})",
                        R"({"primaryColor": null, "themeMode": "dark"})"),
      fails<ThemeProps>("a theme with an unknown mode", R"({"themeMode": "sepia"})"),
      reads<HotKeyBinding>("a hotkey with only its action", R"({"action": "tun"})",
                          R"({"action": "tun"})"),
      reads<HotKeyBinding>("modifiers keep their order once each",
                          R"({"action": "view", "key": 4, "modifiers": ["shift", "alt", "shift"]})",
                          R"({"action": "view", "key": 4, "modifiers": ["shift", "alt"]})"),
      fails<HotKeyBinding>("a hotkey without action", R"({"key": 4})"),
      fails<HotKeyBinding>("an unknown modifier", R"({"action": "tun", "modifiers": ["hyper"]})"),
      reads<WindowProps>("whole numbers as sizes", R"({"width": 800, "height": 600})",
                         R"({"width": 800.0, "height": 600.0})"),
      reads<AccessControlProps>("only a mode keeps the other defaults",
                                R"({"mode": "acceptSelected"})", R"({"mode": "acceptSelected"})"),
      reads<NetworkProps>("null reads as the default", R"({"bypassDomain": null})", "{}"),
      fails<NetworkProps>("a bypass list holding a number", R"({"bypassDomain": ["a", 1]})"),
      reads<Config>("an empty object is the default record", "{}", "{}"),
      reads<Config>("a real profile id is cut toward zero", R"({"currentProfileId": 3.9})",
                    R"({"currentProfileId": 3})"),
      fails<Config>("a flag given as text", R"({"overrideDns": "yes"})"),
      reads<Config>("a theme with an unknown mode gives the default theme",
                    R"({"themeProps": {"themeMode": "sepia", "pureBlack": true}})", "{}"),
      fails<Config>("a theme that is a number", R"({"themeProps": 7})"),
      reads<Config>("excluded networks given as null", R"({"excludeSSIDs": null})", "{}"),
      fails<Config>("excluded networks holding a number", R"({"excludeSSIDs": ["home", 2]})"),
      fails<Config>("a hotkey that is not an object", R"({"hotKeyActions": ["tun"]})"),
      fails<Config>("an account without a user inside the settings",
                    R"({"davProps": {"uri": "https://dav"}})"),
      reads<Config>("unknown keys are ignored", R"({"somethingNew": {"a": 1}})", "{}"),
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Json> got = c.read(parse(c.input));
    // This has to be an ASSERT: the block below reads the expected value whenever one was got, and
    // that is only valid when both are present.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      // Comparing the text is stricter than comparing the values. Member order counts, and 800
      // differs from 800.0, which a JSON comparison would call equal.
      EXPECT_EQ(got->dump(), c.expected->dump());
    }
  }
  // The rows above measure the defaults against themselves, so a changed default would pass them.
  // This line pins the tiles to fixed names.
  EXPECT_EQ(AppSettingProps{}.toJson()["dashboardWidgets"], defaultTiles);
}

TEST(SettingsRecords, TheWrittenFormHasEveryFieldInOrderAndNoPassword) {
  Config config;
  config.currentProfileId = 12;
  // The fields are given in the order address, user, password, file name. The password is set here
  // so that its absence from the output means something.
  config.davProps = DAVProps{"https://dav.example/remote.php", "ann", "s3cret-pw", "backup.zip"};
  config.hotKeyActions = {
      HotKeyBinding{HotAction::mode, 77, {KeyboardModifier::control, KeyboardModifier::alt}}};
  const Json json = config.toJson();
  QStringList keys;
  for (auto it = json.begin(); it != json.end(); ++it)
    keys.append(QString::fromStdString(it.key()));
  // The order is part of the expectation, so a member moved within the writer fails here even if
  // all of them are still written.
  EXPECT_EQ(keys,
            (QStringList{"currentProfileId", "overrideDns", "hotKeyActions", "appSettingProps",
                         "davProps", "networkProps", "vpnProps", "themeProps", "proxiesStyleProps",
                         "windowProps", "patchClashConfig", "excludeSSIDs"}));
  // The password key is left out altogether, not written empty or masked, so a reader of this form
  // cannot tell whether one was set.
  EXPECT_EQ(json["davProps"].dump(),
            R"({"uri":"https://dav.example/remote.php","user":"ann","fileName":"backup.zip"})");
  EXPECT_EQ(json["hotKeyActions"].dump(),
            R"([{"action":"mode","key":77,"modifiers":["control","alt"]}])");
  // The colour is above 2,147,483,647, the largest signed 32-bit number, so it has to be carried
  // and written in a wider type.
  EXPECT_EQ(json["themeProps"]["primaryColor"], 4292395203LL);
  EXPECT_EQ(
      json["themeProps"].dump(),
      R"({"primaryColor":4292395203,"primaryColors":[4286141768,4278430196,4294967040,)"
      R"(4290496972,4289450903,4292395203,4284896144],"themeMode":"light",)"
      R"("schemeVariant":"content","pureBlack":false,"textScale":{"enable":false,"scale":1.0}})");
  // Sizes are written as reals even when they are whole, and a position that was never set is
  // null, not zero.
  EXPECT_EQ(json["windowProps"].dump(), R"({"width":0.0,"height":0.0,"top":null,"left":null})");
  EXPECT_EQ(json["appSettingProps"]["locale"], nullptr);
  EXPECT_EQ(json["patchClashConfig"], ClashConfig{}.toJson());
  // Searching the whole text also catches a password that has slipped into some other member.
  EXPECT_EQ(QString::fromStdString(json.dump()).contains("s3cret-pw"), false);

  // An unset member is written as null instead of being left out, which keeps the list of keys the
  // same for any record.
  EXPECT_EQ(Config{}.toJson()["davProps"], nullptr);
  EXPECT_EQ(Config{}.toJson()["currentProfileId"], nullptr);
}

TEST(SettingsRecords, TextFormsHideThePassword) {
  const DAVProps dav{"https://dav", "ann", "s3cret-pw", "b.zip"};
  // The mask is a fixed "***" and gives no hint of the password's length.
  EXPECT_EQ(dav.toText(), "DAVProps(uri: https://dav, user: ann, password: ***, fileName: b.zip)");
  Config config;
  config.davProps = dav;
  // The account is printed as part of the settings too, so masking has to hold for the nested
  // text.
  EXPECT_FALSE(config.toText().contains("s3cret-pw"));
  EXPECT_TRUE(config.toText().startsWith("Config(currentProfileId: null, overrideDns: false, "));
  const WindowProps window{800, 600, std::nullopt, 10.5};
  EXPECT_EQ(window.toText(), "WindowProps(width: 800.0, height: 600.0, top: null, left: 10.5)");
}

TEST(SettingsRecords, AWrittenRecordReadsBackEqualApartFromThePassword) {
  Config config;
  config.currentProfileId = 5;
  config.overrideDns = true;
  config.hotKeyActions = {HotKeyBinding{HotAction::tun, std::nullopt, {KeyboardModifier::meta}}};
  config.appSettingProps.locale = QStringLiteral("zh_CN");
  config.appSettingProps.dashboardWidgets = {DashboardWidget::memoryInfo};
  // The password is left empty on purpose. The written form does not carry it, so any other value
  // would make the comparison below fail.
  config.davProps = DAVProps{"https://dav", "ann", "", "other.zip"};
  config.networkProps.bypassDomain = {"a", "b"};
  config.vpnProps.accessControlProps.acceptList = {"org.example"};
  // A colour that was taken away must come back as none. The default record has a colour, so null
  // and "use the default" are not the same thing here.
  config.themeProps.primaryColor.reset();
  config.themeProps.textScale.scale = 1.25;
  config.windowProps = WindowProps{1024.5, 700, 12, 30};
  config.patchClashConfig.mixedPort = 7891;
  config.excludeSSIDs = {"home-wifi"};
  EXPECT_EQ(Config::fromJson(config.toJson()), config);

  Config withPassword = config;
  withPassword.davProps->password = QStringLiteral("pw");
  // This is the counterpart of the check above: with a password set, the record read back lacks it
  // and is no longer equal. A save therefore needs another place for the password.
  EXPECT_NE(Config::fromJson(withPassword.toJson()), withPassword)
      << "the password is not in the written form";
}

TEST(SettingsRecords, StateSeedsNameTheTwelveHolders) {
  Config config;
  config.currentProfileId = 4;
  config.excludeSSIDs = {"x"};
  const QList<ConfigStateSeed> seeds = configStateSeeds(config);
  QStringList holders;
  for (const ConfigStateSeed& s : seeds) holders.append(s.holder);
  EXPECT_EQ(holders,
            (QStringList{"appSettingProvider", "windowSettingProvider", "vpnSettingProvider",
                         "networkSettingProvider", "themeSettingProvider",
                         "currentProfileIdProvider", "davSettingProvider", "overrideDnsProvider",
                         "hotKeyActionsProvider", "proxiesStyleSettingProvider",
                         "patchClashConfigProvider", "excludeSSIDsProvider"}));
  // Index 5 is currentProfileIdProvider in the list just checked. Getting the value by type also
  // tests what it holds, as std::get throws for another alternative; here it must be an optional
  // number, not a plain one.
  EXPECT_EQ(std::get<std::optional<qint64>>(seeds[5].value), std::optional<qint64>(4));
  // Index 11 is the last of the twelve, excludeSSIDsProvider.
  EXPECT_EQ(std::get<QList<QString>>(seeds[11].value), QList<QString>{"x"});
}

}  // namespace
}  // namespace quorvex
