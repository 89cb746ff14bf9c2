// Loading a language, the lookup with its fallbacks, counted messages and
// the parse and matching of locale names.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

// The parameters run language, country, script, but AppLocale is filled as language, script,
// country. So locale("zh", "CN", "Hans") gives {"zh", "Hans", "CN"}; swapping the last two
// arguments would still compile.
AppLocale locale(const QString& language, std::optional<QString> country = std::nullopt,
                 std::optional<QString> script = std::nullopt) {
  return {language, script, country};
}

class LookupTest : public ::testing::Test {
 protected:
  // The name must be one that parseLocaleSetting accepts, since its optional is dereferenced
  // unchecked. "zh_TW" parses and may be loaded though no table serves it; "a_b_c_d" does not
  // parse.
  void load(const QString& name) { loadMessageCatalog(*parseLocaleSetting(name)); }
  // GoogleTest builds a new fixture for each TEST_F, so each test starts with its own context. The
  // first test counts on this: it expects that nothing has been loaded.
  AppContext context;
};

TEST_F(LookupTest, BeforeAnyLoadTheDefaultTextIsShown) {
  EXPECT_EQ(localizedMessage(QStringLiteral("Network speed"), QStringLiteral("networkSpeed")), "Network speed");
  // An argument fills the default text too.
  EXPECT_EQ(localizedMessage(QStringLiteral("{x} must be a url"), QStringLiteral("urlTip"), {QStringLiteral("URL")}),
            "URL must be a url");
  // Without a load the name still carries a country, though the English table itself is called
  // "en".
  EXPECT_EQ(currentLocaleName(), "en_US");
}

TEST_F(LookupTest, KeysAndByNameLookupsPerLanguage) {
  struct Case {
    const char* locale;
    const char* defaultText;
    // An empty key asks for a lookup by name: the default text itself is looked up, and comes back
    // unchanged if the table has no such name.
    const char* key;
    QString expected;
  };
  // Leading spaces, as in " Ago", must survive, because callers may join these texts to others.
  // Rows whose expected text differs from the default, such as "expand" giving "Standard" in
  // English, show that the table was really read.
  const Case cases[] = {
      {"en", "Network speed", "networkSpeed", "Network speed"},
      {"zh_CN", "Network speed", "networkSpeed", "网络速度"},
      {"ja", "Network speed", "networkSpeed", "ネットワーク速度"},
      {"ru", "Network speed", "networkSpeed", "Скорость сети"},
      {"en", " Ago", "ago", " Ago"},
      {"en", " entries", "entries", " entries"},
      {"en", "Notice", "tip", "Notice"},
      {"en", "undo", "undo", "undo"},
      {"en", "redo", "redo", "redo"},
      {"en", "Connectivity：", "connectivity", "Connectivity："},
      {"zh_CN", "The profile has been modified. Do you want to disable auto update?", "profileHasUpdate",
       "配置文件已经修改，是否关闭自动更新 "},
      {"en", "rule", "", "Rule"},
      {"zh_CN", "rule", "", "规则"},
      {"en", "expand", "", "Standard"},
      {"zh_CN", "expand", "", "标准"},
      {"en", "zh_CN", "", "Simplified Chinese"},
      {"zh_CN", "zh_CN", "", "中文简体"},
      {"zh_CN", "🇯🇵 Tokyo 01", "", "🇯🇵 Tokyo 01"},
      {"zh_CN", "Absent", "noSuchKey", "Absent"},
      // No table: English defaults everywhere.
      {"zh_TW", "Network speed", "networkSpeed", "Network speed"},
      {"zh", "rule", "", "rule"},
      {"de_DE", "Confirm", "confirm", "Confirm"},
  };
  // All rows share one context, so the order matters: zh_TW comes right after zh_CN rows, and its
  // English result shows that the earlier table no longer answers.
  for (const auto& c : cases) {
    load(QString::fromUtf8(c.locale));
    EXPECT_EQ(localizedMessage(QString::fromUtf8(c.defaultText), QString::fromUtf8(c.key)), c.expected)
        << c.locale << " " << c.key << " " << c.defaultText;
  }
}

TEST_F(LookupTest, ArgumentMessages) {
  load(QStringLiteral("en"));
  EXPECT_EQ(localizedMessage(QStringLiteral("{x} must be between 1024 and 49151"), QStringLiteral("portTip"),
                             {QStringLiteral("Port")}),
            "Port must be between 1024 and 49151");
  // With an empty default the text can only come from the table, so a missed key could not pass
  // unnoticed.
  EXPECT_EQ(localizedMessage(QString(), QStringLiteral("emptyTip"), {QStringLiteral("Value")}),
            "Value cannot be empty");
  load(QStringLiteral("zh_CN"));
  EXPECT_EQ(localizedMessage(QString(), QStringLiteral("portTip"), {QStringLiteral("端口")}),
            "端口 必须在 1024 到 49151 之间");
  EXPECT_EQ(localizedMessage(QString(), QStringLiteral("deleteTip"), {QStringLiteral("配置")}), "确定删除当前配置吗？");
}

// The second and third arguments stand as "{y}" and "{z}", in the table's
// text and in the default alike; an argument's own braces are left alone.
TEST_F(LookupTest, LaterArgumentsFillTheirNamedPlaceholders) {
  struct Case {
    const char* locale;
    const char* defaultText;
    const char* key;
    QStringList args;
    QString expected;
  };
  // In the second row, replacing {x} and then {y} over the whole result would turn "a{y} then {y}"
  // into "ab then b"; the argument's {y} has to stay. A placeholder without an argument also stays
  // as written, as in "only and {y}".
  const Case cases[] = {
      {"en", "{x} of {y} in {z}", "noSuchKey", {"1", "2", "3"}, "1 of 2 in 3"},
      {"en", "{x} then {y}", "noSuchKey", {"a{y}", "b"}, "a{y} then b"},
      {"en", "{x} and {y}", "noSuchKey", {"only"}, "only and {y}"},
      {"zh_CN", "", "acctChangedStillBlockedShort", {"{z}", "已过期"},
       "账户资料已更新（{z}），但当前仍是「已过期」。请勿重复购买。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultText);
    load(QString::fromLatin1(c.locale));
    EXPECT_EQ(localizedMessage(c.defaultText, c.key, c.args), c.expected);
  }
}

TEST_F(LookupTest, CountedMessagesFollowThePluralRules) {
  // English needs only the first and last forms, so the middle two are empty. Under Russian these
  // texts are just the fallback; the forms come from the table by key.
  const PluralForms hoursEn{QStringLiteral("1 hour ago"), {}, {}, QStringLiteral("{x} hours ago")};
  load(QStringLiteral("ru"));
  // Russian takes the singular when a number ends in 1 but not in 11.
  for (int n : {1, 21}) EXPECT_EQ(pluralMessage(n, "hoursAgo", hoursEn), QString::number(n) + " час назад");
  // Numbers ending in 2 to 4 take the second form, except those ending in 12 to 14.
  for (int n : {2, 22}) EXPECT_EQ(pluralMessage(n, "hoursAgo", hoursEn), QString::number(n) + " часа назад");
  // 11, 12, 14 and 111 would go wrong if only the last digit were checked: 111 ends in 1, but 111
  // % 100 is 11.
  for (int n : {0, 5, 11, 12, 14, 111})
    EXPECT_EQ(pluralMessage(n, "hoursAgo", hoursEn), QString::number(n) + " часов назад");
  // The count may be a fraction, which has a plural category of its own in Russian and must not be
  // rounded to 1 or 2 first.
  EXPECT_EQ(pluralMessage(1.5, "hoursAgo", hoursEn), "1.5 часа назад");

  const PluralForms daysEn{QStringLiteral("1 day ago"), {}, {}, QStringLiteral("{x} days ago")};
  load(QStringLiteral("en"));
  EXPECT_EQ(pluralMessage(1, "daysAgo", daysEn), "1 day ago");
  // Zero takes the plural in English; only 1 selects the first form, whose digit is written into
  // the text.
  EXPECT_EQ(pluralMessage(0, "daysAgo", daysEn), "0 days ago");
  EXPECT_EQ(pluralMessage(2, "daysAgo", daysEn), "2 days ago");

  const PluralForms minutesEn{QStringLiteral("1 minute ago"), {}, {}, QStringLiteral("{x} minutes ago")};
  load(QStringLiteral("zh_CN"));
  // Chinese and Japanese have one form for every count. The space after the number belongs to the
  // table's text: Chinese has it here, Japanese does not.
  EXPECT_EQ(pluralMessage(3, "minutesAgo", minutesEn), "3 分钟前");
  load(QStringLiteral("ja"));
  EXPECT_EQ(pluralMessage(3, "minutesAgo", minutesEn), "3分前");
  // A language without a table shows English with its singular and plural.
  load(QStringLiteral("de_DE"));
  EXPECT_EQ(pluralMessage(1, "minutesAgo", minutesEn), "1 minute ago");
  // The count is written without a thousands separator, whatever the language.
  EXPECT_EQ(pluralMessage(12345, "minutesAgo", minutesEn), "12345 minutes ago");
}

TEST_F(LookupTest, LoadingSetsTheCanonicalNameAndFindsTablesThroughTheLanguage) {
  // The spy records only what is emitted after it is built, so it has to come before the first
  // load.
  QSignalSpy changed(&localeNotifier(), &LocaleNotifier::localeChanged);
  loadMessageCatalog(locale("en", "US"));
  EXPECT_EQ(currentLocaleName(), "en_US");
  EXPECT_EQ(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")), "Confirm");
  loadMessageCatalog(locale("zh", "cn"));
  EXPECT_EQ(currentLocaleName(), "zh_CN");
  EXPECT_EQ(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")), "确定");
  // An empty country counts as none; the name must not become "ru_".
  loadMessageCatalog(locale("ru", ""));
  EXPECT_EQ(currentLocaleName(), "ru");
  // The script keeps this locale from the zh_CN table. The name is set all the same, and lookups
  // fall back to the English default.
  loadMessageCatalog(locale("zh", "CN", "Hans"));
  EXPECT_EQ(currentLocaleName(), "zh_Hans_CN");
  EXPECT_EQ(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")), "Confirm");
  loadMessageCatalog(locale("ja", "JP"));
  EXPECT_EQ(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")), "確認");
  // Each of the five loads announces itself, including the first, which leaves the name at en_US,
  // and the one without a table. The assertion stops the test here on a mismatch, since last()
  // needs a non-empty list.
  ASSERT_EQ(changed.count(), 5);
  // The signal carries the canonical name of the locale, not "ja", the name of the table that
  // serves it.
  EXPECT_EQ(changed.last().at(0).toString(), "ja_JP");
}

TEST_F(LookupTest, RetranslateRunsAfterEachChangeWhileTheReceiverLives) {
  QStringList seen;
  auto receiver = std::make_unique<QObject>();
  // Connecting does not run the callback, and the test runs no event loop, so both entries must
  // come from inside load(). The new table has to be in place by then, or the callback would read
  // the previous language.
  connectRetranslate(receiver.get(), [&] { seen << localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")); });
  load(QStringLiteral("zh_CN"));
  load(QStringLiteral("ru"));
  // Destroying the receiver ends the connection, so the English load adds no third entry.
  receiver.reset();
  load(QStringLiteral("en"));
  EXPECT_EQ(seen, QStringList({"确定", "Подтвердить"}));
}

TEST_F(LookupTest, RegistrationAnswersWhetherATableServesTheName) {
  EXPECT_TRUE(registerMessageCatalog(QStringLiteral("en_US")));
  // Registering the same name again gives the same answer.
  EXPECT_TRUE(registerMessageCatalog(QStringLiteral("en_US")));
  EXPECT_TRUE(registerMessageCatalog(QStringLiteral("zh-CN")));
  EXPECT_FALSE(registerMessageCatalog(QStringLiteral("zh_TW")));
  EXPECT_FALSE(registerMessageCatalog(QStringLiteral("de_DE")));
  EXPECT_TRUE(isLocaleSupported(QStringLiteral("zh_CN")));
  EXPECT_TRUE(isLocaleSupported(QStringLiteral("en")));
  EXPECT_FALSE(isLocaleSupported(QStringLiteral("zh")));
  // This check wants the exact name of a table. "en_US" fails here although registration accepts
  // it, because registration also matches through the language.
  EXPECT_FALSE(isLocaleSupported(QStringLiteral("en_US")));
  EXPECT_FALSE(isLocaleSupported(QStringLiteral("../en")));
  // The delegate looks at the language alone: zh_TW passes because Chinese is offered, even though
  // no table serves that name.
  EXPECT_TRUE(messageCatalogDelegateSupports(locale("zh", "TW")));
  EXPECT_TRUE(messageCatalogDelegateSupports(locale("en")));
  EXPECT_FALSE(messageCatalogDelegateSupports(locale("de", "DE")));
  EXPECT_EQ(supportedAppLocales().size(), 4);
  EXPECT_EQ(supportedAppLocales().last().name(), "zh_CN");
}

TEST_F(LookupTest, AMissingKeyIsLoggedOnceAndByNameLookupsNever) {
  // The capture starts before the load and the lookups so that no message escapes it.
  test::LogCapture logs;
  load(QStringLiteral("zh_CN"));
  EXPECT_EQ(localizedMessage(QStringLiteral("Gone"), QStringLiteral("goneKey")), "Gone");
  EXPECT_EQ(localizedMessage(QStringLiteral("Gone"), QStringLiteral("goneKey")), "Gone");
  // Names without a translation are ordinary in lookups by name, so a miss there is no sign of a
  // forgotten key and stays out of the log.
  EXPECT_EQ(localizedMessage(QStringLiteral("HK 01")), "HK 01");
  EXPECT_EQ(logs.count(QStringLiteral("goneKey")), 1);
  EXPECT_FALSE(logs.contains(QStringLiteral("HK 01")));
}

TEST(LocaleNamesTest, ParseOfTheStoredSetting) {
  struct Case {
    std::optional<QString> text;
    std::optional<AppLocale> expected;
  };
  // Two parts are language and country, three are language, script and country. Four parts, like a
  // missing setting, give no locale.
  const Case cases[] = {
      {QStringLiteral("zh_CN"), AppLocale{"zh", std::nullopt, QStringLiteral("CN")}},
      {QStringLiteral("zh_Hans_CN"), AppLocale{"zh", QStringLiteral("Hans"), QStringLiteral("CN")}},
      {QStringLiteral("en"), AppLocale{"en", std::nullopt, std::nullopt}},
      {QStringLiteral("a_b_c_d"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLocaleSetting(c.text), c.expected) << c.text.value_or("none").toStdString();
}

TEST(LocaleNamesTest, CanonicalFormAndMatching) {
  // Hyphens become underscores and the country is put in capitals, so different spellings compare
  // equal.
  EXPECT_EQ(canonicalLocaleName(QStringLiteral("zh-CN")), "zh_CN");
  EXPECT_EQ(canonicalLocaleName(QStringLiteral("zh_cn")), "zh_CN");
  EXPECT_EQ(canonicalLocaleName(QStringLiteral("en")), "en");
  EXPECT_EQ(canonicalLocaleName(QStringLiteral("zh_Hans_CN")), "zh_Hans_CN");
  const QStringList tables = catalogLocaleNames();
  struct Case {
    const char* name;
    std::optional<QString> expected;
  };
  // A country may be dropped to reach a table, as en_US does to reach "en", but is never added:
  // "zh" does not become zh_CN. Nor is the script dropped from zh_Hans_CN.
  const Case cases[] = {{"en", QStringLiteral("en")},       {"en_US", QStringLiteral("en")},
                        {"en-US", QStringLiteral("en")},    {"ru_RU", QStringLiteral("ru")},
                        {"ja_JP", QStringLiteral("ja")},    {"zh-CN", QStringLiteral("zh_CN")},
                        {"zh", std::nullopt},               {"zh_TW", std::nullopt},
                        {"zh_Hans_CN", std::nullopt},       {"de", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(matchLocaleName(c.name, tables), c.expected) << c.name;
  // "iw" is the old language code for Hebrew, now "he".
  EXPECT_EQ(matchLocaleName("iw_IL", {"he"}), QStringLiteral("he"));
  // A table named "fallback" serves a name that matches nothing else.
  EXPECT_EQ(matchLocaleName("xx", {"fallback"}), QStringLiteral("fallback"));
}

}  // namespace
}  // namespace quorvex
