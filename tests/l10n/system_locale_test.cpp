// The system's language loaded before any setting is known: which offered
// language a system locale gets, and that its table then serves lookups.
#include "l10n/system_locale.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "foundation/app_context.h"

namespace quorvex {
namespace {

class SystemLocaleTest : public ::testing::Test {
 protected:
  AppContext context;
};

TEST_F(SystemLocaleTest, SystemNamesLoadTheOfferedLanguage) {
  struct Case {
    const char* systemName;
    const char* loaded;
    const char* networkSpeed;
  };
  const Case cases[] = {
      {"zh_CN", "zh_CN", "网络速度"},
      {"zh-CN", "zh_CN", "网络速度"},
      {"zh_TW", "zh_CN", "网络速度"},  // the offered country of the same language
      {"ja_JP", "ja", "ネットワーク速度"},
      {"ru_RU", "ru", "Скорость сети"},
      {"en_GB", "en", "Network speed"},
      {"de_DE", "en", "Network speed"},  // a language not offered
      {"C", "en", "Network speed"},
      {"", "en", "Network speed"},
  };
  for (const auto& c : cases) {
    loadSystemMessageCatalog(QString::fromUtf8(c.systemName));
    EXPECT_EQ(currentLocaleName(), QString::fromUtf8(c.loaded)) << c.systemName;
    EXPECT_EQ(localizedMessage(QStringLiteral("Network speed"), QStringLiteral("networkSpeed")),
              QString::fromUtf8(c.networkSpeed))
        << c.systemName;
  }
}

TEST_F(SystemLocaleTest, TheEarlyLoadAnnouncesItAndALaterSettingReplacesIt) {
  QSignalSpy changes(&localeNotifier(), &LocaleNotifier::localeChanged);
  loadSystemMessageCatalog(QStringLiteral("ru_RU"));
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("ru"));
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
  EXPECT_EQ(localizedMessage(QStringLiteral("Network speed"), QStringLiteral("networkSpeed")),
            QStringLiteral("网络速度"));
}

}  // namespace
}  // namespace quorvex
