// The four message tables as data: the same keys everywhere, the argument
// messages, and every key that the client's code names.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"

namespace quorvex {
namespace {

class CatalogueTest : public ::testing::Test {
 protected:
  AppContext context;
};

TEST_F(CatalogueTest, AllTablesHoldTheSameKeysInOrder) {
  const MessageCatalog* en = findMessageCatalog(QStringLiteral("en"));
  ASSERT_NE(en, nullptr);
  // The message table's 476 keys, and those the screens add.
  EXPECT_GE(en->keys.size(), 476);
  QStringList sorted = en->keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(en->keys, sorted);
  for (const QString& name : catalogLocaleNames()) {
    const MessageCatalog* table = findMessageCatalog(name);
    ASSERT_NE(table, nullptr) << name.toStdString();
    EXPECT_EQ(table->localeName, name);
    EXPECT_EQ(table->keys, en->keys) << name.toStdString();
    QStringList withArgument;
    for (const QString& key : table->keys) {
      const MessageEntry& entry = table->entries[key];
      if (entry.kind != MessageEntry::Kind::text) {
        withArgument << key;
      } else {
        EXPECT_FALSE(entry.text.isEmpty()) << name.toStdString() << " " << key.toStdString();
      }
      if (entry.kind == MessageEntry::Kind::argument) {
        EXPECT_TRUE(entry.text.contains(QStringLiteral("{x}"))) << key.toStdString();
      }
      if (entry.kind == MessageEntry::Kind::counted) {
        EXPECT_TRUE(entry.forms.other) << key.toStdString();
      }
    }
    EXPECT_EQ(withArgument, QStringList({"accessControlExcluded", "accessControlOnly", "accountDaysLeft", "accountRefreshWait", "acctChangedStillBlockedLong",
                                         "acctChangedStillBlockedShort", "acctConfirmFailedCard",
                                         "acctConfirmFailedDialog", "acctConfirmFailedPlaceholder", "acctConfirmPaused",
                                         "acctDeveloperTapsLeft", "acctExpiresOn", "acctExtendedStillOutLong",
                                         "acctExtendedStillOutShort", "acctLinePropagation", "acctMissingLineConfig",
                                         "acctSiteOpenFailed", "acctUpdatedWithRemaining", "addedRulesCount", "applyFailed", "daysAgo", "deleteMultipTip",
                                         "deleteTip", "details", "emptyTip", "existsTip", "firstRunLoadFailed",
                                         "homeDaysRemaining", "homeImprovedExtended",
                                         "homeImprovedStillBlockedHead", "homeImprovedStillBlockedTail", "homeImprovedUpdated",
                                         "homeTrustedNetworkMatched", "hotkeyTakenBy", "hoursAgo",
                                         "inviteBackupLink", "inviteMainLink", "localRulesDeleteTitle", "localRulesLinkProfile",
                                         "localRulesLinks", "localRulesNumber", "minutesAgo", "monthsAgo", "nullTip",
                                         "numberTip", "portTip", "proxiesNotFollowing", "routingFollows", "selectedCountTitle",
                                         "skippedRulesTarget", "skippedRulesTitle", "trayOpenApp", "uiUsageTotal", "uiUsageUsed", "urlTip", "yearsAgo"}))
        << name.toStdString();
  }
}

TEST_F(CatalogueTest, SecondUseOfATableReturnsTheSameTable) {
  EXPECT_EQ(findMessageCatalog(QStringLiteral("ru")), findMessageCatalog(QStringLiteral("ru")));
  EXPECT_EQ(findMessageCatalog(QStringLiteral("zh")), nullptr);
  EXPECT_EQ(findMessageCatalog(QStringLiteral("en_US")), nullptr);
}

// Every literal key in the client's code exists, and the English text the
// code passes is the English table's text.
TEST_F(CatalogueTest, EveryKeyUsedByTheCodeExistsWithItsEnglishDefault) {
  const MessageCatalog* en = findMessageCatalog(QStringLiteral("en"));
  ASSERT_NE(en, nullptr);
  const QString literal = QString::fromUtf8(R"re((?:QStringLiteral\(\s*)?u?"((?:[^"\\]|\\.)*)"\)?)re");
  const QRegularExpression call(QString::fromUtf8(R"re(localizedMessage\(\s*)re") + literal +
                                QString::fromUtf8(R"re(\s*,\s*)re") + literal);
  const QRegularExpression plural(QString::fromUtf8(R"re(pluralMessage\([^,]+,\s*)re") + literal);
  int found = 0;
  QDirIterator files(QStringLiteral(QUORVEX_SOURCE_DIR "/app"), {"*.cpp", "*.h"}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    for (auto it = call.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      const QString english = m.captured(1).replace(QStringLiteral("\\\""), QStringLiteral("\""));
      const QString key = m.captured(2);
      ++found;
      const MessageEntry* entry = en->find(key);
      ASSERT_NE(entry, nullptr) << key.toStdString() << " in " << path.toStdString();
      if (entry->kind == MessageEntry::Kind::text) {
        EXPECT_EQ(entry->text, english) << key.toStdString() << " in " << path.toStdString();
      }
    }
    for (auto it = plural.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      EXPECT_NE(en->find(m.captured(1)), nullptr) << m.captured(1).toStdString() << " in " << path.toStdString();
    }
  }
  EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace quorvex
