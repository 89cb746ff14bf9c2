// The four message tables as data: the same keys everywhere, the argument
// messages, and every key that the client's code names.
#include <gtest/gtest.h>

#include <QSet>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"

namespace quorvex {
namespace {

// No test body names the AppContext. GoogleTest builds a new fixture for each test, so a fresh one
// exists before the body's first catalogue lookup and is destroyed after the body ends.
class CatalogueTest : public ::testing::Test {
 protected:
  AppContext context;
};

TEST_F(CatalogueTest, AllTablesHoldTheSameKeysInOrder) {
  const MessageCatalog* en = findMessageCatalog(QStringLiteral("en"));
  ASSERT_NE(en, nullptr);
  // The message table's 476 keys, and those the screens add.
  EXPECT_GE(en->keys.size(), 476);
  // Sorting a copy and comparing it shows that the English keys are already in code-unit order.
  // The loop below then holds each other table to this same list, which proves their order as
  // well.
  QStringList sorted = en->keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(en->keys, sorted);
  for (const QString& name : catalogLocaleNames()) {
    const MessageCatalog* table = findMessageCatalog(name);
    ASSERT_NE(table, nullptr) << name.toStdString();
    EXPECT_EQ(table->localeName, name);
    // The lists are compared as sequences, so a key that is missing, extra or in another place in
    // one language fails here. A new key therefore has to go into all the tables together.
    EXPECT_EQ(table->keys, en->keys) << name.toStdString();
    // Collects the argument and the counted keys alike, in table order. The expected list below
    // must follow that code-unit order: "updFileSize" stands before "uploadLogShortened" because d
    // sorts before l.
    QStringList withArgument;
    for (const QString& key : table->keys) {
      const MessageEntry& entry = table->entries[key];
      if (entry.kind != MessageEntry::Kind::text) {
        withArgument << key;
      } else {
        // A plain message must have words in every language; an empty translation is reported with
        // its table and key.
        EXPECT_FALSE(entry.text.isEmpty()) << name.toStdString() << " " << key.toStdString();
      }
      if (entry.kind == MessageEntry::Kind::argument) {
        // An argument message without {x} would have no place for its value, so a translation that
        // drops the placeholder fails.
        EXPECT_TRUE(entry.text.contains(QStringLiteral("{x}"))) << key.toStdString();
      }
      if (entry.kind == MessageEntry::Kind::counted) {
        // Only the "other" form is required. The forms "one", "few" and "many" may be absent, as
        // languages differ in which of them they use.
        EXPECT_TRUE(entry.forms.other) << key.toStdString();
      }
    }
    // The same list is checked for each language, so a key cannot be plain text in one table and
    // take a value in another. Whether it is argument or counted is not compared, which lets
    // languages differ there. Giving a message its first placeholder means adding its key here at
    // its sorted place.
    EXPECT_EQ(withArgument, QStringList({"accessControlExcluded", "accessControlOnly", "accountRefreshWait", "acctChangedStillBlockedLong",
                                         "acctChangedStillBlockedShort", "acctConfirmFailedCard", "acctConfirmFailedDialog",
                                         "acctConfirmFailedPlaceholder", "acctConfirmPaused", "acctDeveloperTapsLeft", "acctExpiresOn",
                                         "acctExtendedStillOutLong", "acctExtendedStillOutShort", "acctLinePropagation",
                                         "acctMissingLineConfig", "acctRemainDays", "acctSiteOpenFailed", "acctUpdatedWithRemaining",
                                         "addedRulesCount", "applyFailed", "chainClearIncompleteApplyFailed", "chainClearedApplyFailed",
                                         "chainDisableApplyFailed", "chainEnableApplyFailed", "chainNote1", "chainNote8", "chainPasteHint",
                                         "chainProbeExitHint", "chainProbeFailed", "chainProbeNote", "chainProbeNoteTimeout",
                                         "chainProbeReachable", "chainReapplyFailed", "chainSaveFailed", "chainSavedApplyFailed",
                                         "chainSwitchWriteFailed", "daysAgo", "deleteMultipTip", "deleteTip", "details",
                                         "diagCurrentLineDelay", "diagLogNumberText", "diagPassedCount", "diagProblemsFound", "diagProgress", "diagSkippedCount", "diagSuggestedLineDelay", "diagSwitchText", "diagSwitchedDetail", "dnsRepairHostsBody", "emptyTip", "existsTip", "exitNodeBadYaml", "exitNodeHeaderValueText",
                                         "exitNodeHeadersObject", "exitNodeMissingField", "exitNodeMustBeBoolean", "exitNodeMustBeText",
                                         "exitNodePasswordWithoutUser", "exitNodeQuoteDigits", "exitNodeRoutingMarkInteger",
                                         "exitNodeTlsBoolean", "exitNodeUdpBoolean", "exitNodeUnsupportedType",
                                         "exitNodeUserWithoutPassword", "findingApiDegradedRivals", "findingBankDetail", "findingCoreErrorsCount",
                                         "findingCoreIncompleteDetail", "findingCoreMissingDetail", "findingCoreMutatedDetail",
                                         "findingEnterpriseVpnDetail", "findingFingerprintSizes", "findingFingerprintVersions",
                                         "findingIpcFailedDetail", "findingNodeDelay", "findingPortFree", "findingPortTaken",
                                         "findingProcessesDetail", "findingResidualDetail", "findingRivalDetail", "findingSecurityDetail",
                                         "findingStartupFailureKinds", "findingStartupFailureLine", "findingTimeDriftMinutes", "firstRunLoadFailed", "foAdvice", "foEntryBackup", "foEntryMain",
                                         "foEntrySwitches", "foEventsMore", "foLineSwitches", "foLinesCountMarked", "foLinesCountMerged",
                                         "foReason", "foRevisionFetched", "foRevisionNotFetched", "foRoutedTo", "foSwitchedAt",
                                         "helpFaqDevicesAnswer", "homeImprovedExtended", "homeImprovedStillBlockedHead",
                                         "homeImprovedStillBlockedTail", "homeImprovedUpdated", "homeTrustedNetworkMatched",
                                         "hotkeyTakenBy", "hoursAgo", "innetAddSuffixDesc", "innetAddSuffixExample", "innetDeleteBody",
                                         "innetSuffixRow", "inviteBackupLink", "inviteMainLink", "lanBannerDetail", "lanBannerHead",
                                         "lanBlockedLine", "lanChipCount", "lanChipQuota", "lanConsentQuotaLimit", "lanCountLine",
                                         "lanHoursAgo", "lanMinutesAgo", "lanPlanLine", "lanRowSubtitle", "lineHealthChainedDetail", "lineHealthCooldownMinutes", "lineHealthNormalDelay", "lineStripStandIn", "localRulesDeleteTitle",
                                         "localRulesLinkOtherLine", "localRulesNumber", "minutesAgo", "monthsAgo", "nullTip", "numberTip",
                                         "portTip", "profileRefreshFailedWith", "proxiesGroupLines", "proxiesNoMatchHint",
                                         "proxiesNotFollowing", "proxiesStandInNotice", "recoveryHintSecurity", "routingFollows", "routingNoGroupsWhy", "rulesAdviceCoveredTitle", "rulesAdviceElectronBody",
                                         "rulesAdviceElectronTitle", "rulesAdviceIdeAlternative", "rulesAdviceIdeRun",
                                         "rulesAdviceIdeRunRuntime", "rulesAdviceMultiTitle", "rulesBulkAdded", "rulesBulkIgnored",
                                         "rulesBulkSkipped", "rulesCountActive", "rulesCountPaused", "rulesDeleteText", "rulesDeleted",
                                         "rulesDescribeExact", "rulesDescribeIpCidr", "rulesDescribeKeyword", "rulesDescribeProcess",
                                         "rulesDescribeProcessReject", "rulesDescribeSuffix", "rulesEditKeepTarget", "rulesFormatErrors",
                                         "rulesRemoveRisky", "rulesRiskDirectSite", "rulesRiskIncompleteDomain", "rulesRiskShortKeyword",
                                         "rulesRiskTopLevel", "rulesRiskyBatchText", "rulesRowFormatError", "selectedCountTitle",
                                         "skippedRulesTarget", "skippedRulesTitle", "startupErrActionFailed", "startupErrDetailsLine", "supportFallbackCopied", "supportFallbackCopiedMany",
                                         "supportFallbackNotCopied", "trafficSourceExportName", "trayOpenApp", "trustOneProduct", "trustOthers", "trustProductLine", "trustRestartAfter", "trustSeveralLine", "trustSeveralProducts", "twCardHead", "twCardHeadUnconfirmed",
                                         "twCardLabelNamed", "twListTitle", "twPeekUnavailable", "twReasonOther", "uiUsageTotal",
                                         "uiUsageUsed", "updBannerVersion", "updDialogTitle", "updFileSize", "uploadLogShortened", "urlTip", "yearsAgo"}))
        << name.toStdString();
  }
}

// Chinese text takes full-width punctuation: an ASCII mark between two
// Chinese characters is a typing slip. Latin words and placeholders next
// to a mark are left alone.
TEST_F(CatalogueTest, ChineseTextsHaveNoAsciiPunctuationBetweenChineseCharacters) {
  // Matches one ASCII mark, with optional spaces around it, whose neighbours on both sides are
  // Chinese characters, Chinese punctuation or full-width forms. The three ranges are the
  // ideographs from U+3400 to U+9FFF, the punctuation block at U+3000 and the full-width block at
  // U+FF00. Both neighbours are required, so a mark beside a Latin letter, a digit or a brace does
  // not count.
  const QRegularExpression slip(QStringLiteral(
      "[\\x{3400}-\\x{9fff}\\x{3000}-\\x{303f}\\x{ff00}-\\x{ffef}]\\s*[,.;:!?()]\\s*"
      "[\\x{3400}-\\x{9fff}\\x{3000}-\\x{303f}\\x{ff00}-\\x{ffef}]"));
  // An invalid pattern matches nothing, so without this stop the scan of the zh_CN table further
  // down would find no slip in any text.
  ASSERT_TRUE(slip.isValid());
  // The check itself, on a small table of texts.
  struct Case {
    const char* text;
    bool flagged;
  };
  // Traced through the pattern: the ASCII comma in the first text has a Chinese character on each
  // side and is flagged, while the full-width comma in the second is not among the marks. In the
  // third the opening bracket is caught across the space before it. The comma after "Quorvex" has
  // a Latin letter on its left, the colon before {x} has a brace on its right, and a slash is not
  // a listed mark.
  for (const Case& c : {Case{"连接失败,请重试", true}, Case{"连接失败，请重试", false}, Case{"已到期 (续费)", true},
                        Case{"超过 %1 字符", false}, Case{"打开 Quorvex, 再试", false}, Case{"失败: {x}", false},
                        Case{"杀毒 / 安全卫士", false}})
    EXPECT_EQ(slip.match(QString::fromUtf8(c.text)).hasMatch(), c.flagged) << c.text;

  const MessageCatalog* zh = findMessageCatalog(QStringLiteral("zh_CN"));
  ASSERT_NE(zh, nullptr);
  // Texts that show what to type keep its ASCII syntax ("用户名:密码", a "!" prefix).
  const QSet<QString> literalSyntax{QStringLiteral("chainQuickHint"), QStringLiteral("rulesBulkIntro"),
                                    QStringLiteral("rulesExBulkHint")};
  // The contact notice, the update dialog, the exit parser, smart paste and
  // the failover page, the trust guide, the recovery dialog's hint and the
  // diagnosis findings keep the system's own wording, brackets and commas
  // included.
  const QSet<QString> systemWording{QStringLiteral("supportFallbackCopiedMany"), QStringLiteral("updCacheNotice"),
                                    QStringLiteral("updCannotOpen"), QStringLiteral("updDownloadAddress"),
                                    QStringLiteral("updRevoked"), QStringLiteral("updSuperseded"),
                                    QStringLiteral("exitNodeHttpNoUdp"), QStringLiteral("exitNodeQuoteDigits"),
                                    QStringLiteral("exitNodeServerText"), QStringLiteral("smartPasteBadPort"),
                                    QStringLiteral("smartPasteUserNoPassword"), QStringLiteral("smartPasteAuthPair"),
                                    QStringLiteral("smartPasteIpv6Form"), QStringLiteral("smartPasteTooLong"),
                                    QStringLiteral("smartPasteUnknownProtocol"),
                                    QStringLiteral("smartPasteHostPortUserPass"), QStringLiteral("smartPasteUnrecognised"),
                                    QStringLiteral("localRescueExhausted"), QStringLiteral("localRescueHelpIntro"),
                                    QStringLiteral("localRescueHelpResetHint"), QStringLiteral("localRescueHelpRestartHint"),
                                    QStringLiteral("localRescueHelpCopyFailed"), QStringLiteral("foLinesText"),
                                    QStringLiteral("foLinesMarkedText"), QStringLiteral("foDevMarkText"),
                                    QStringLiteral("foEntryMain"), QStringLiteral("foTitle"),
                                    QStringLiteral("proxiesPreparingHint"), QStringLiteral("proxiesNoMatchHint"),
                                    QStringLiteral("trustGenericGuide"),
                                    QStringLiteral("trustSeveralProducts"),
                                    QStringLiteral("trustWhy"),
                                    QStringLiteral("trustWithout"),
                                    QStringLiteral("trustTip"),
                                    QStringLiteral("trustDataDirHint"),
                                    QStringLiteral("trustOthers"),
                                    QStringLiteral("trustWindowsSecurity"),
                                    QStringLiteral("trustSeveralLine"),
                                    QStringLiteral("recoveryHintSecurity"),
                                    QStringLiteral("diagReapplyAlertText"),
                                    QStringLiteral("diagReapplyText"),
                                    QStringLiteral("diagReapplyUnanswered"),
                                    QStringLiteral("findingIpcNotLinkedDetail"),
                                    QStringLiteral("findingIpcNotLinkedAdvice"),
                                    QStringLiteral("findingIpcSilentDetail"),
                                    QStringLiteral("findingProcessesDetail")};
  for (const QString& key : zh->keys) {
    // An exemption covers the whole entry, plural forms included, and goes by exact key. A renamed
    // key therefore comes under the check again until its new name is put in one of the two sets.
    if (literalSyntax.contains(key) || systemWording.contains(key)) continue;
    const MessageEntry& entry = zh->entries[key];
    // Gathers all the wording an entry can show: its own text and those plural forms that are
    // present. Where a counted entry has an empty text, that string simply cannot match. The loop
    // takes pointers so that the optionals are not copied.
    QStringList texts{entry.text};
    for (const std::optional<QString>* form : {&entry.forms.one, &entry.forms.few, &entry.forms.many,
                                               &entry.forms.other})
      if (*form) texts << **form;
    for (const QString& text : texts) {
      const QRegularExpressionMatch found = slip.match(text);
      // Only the first slip in each text is reported. The captured part is the mark with its two
      // neighbours, enough to find the place in a long message.
      EXPECT_FALSE(found.hasMatch()) << key.toStdString() << ": " << found.captured().toStdString();
    }
  }
}

// The pointers are compared, not the contents, so the second lookup must hand back the very same
// object. Names must match exactly: "zh" does not fall back to "zh_CN", nor "en_US" to "en", and
// both give null.
TEST_F(CatalogueTest, SecondUseOfATableReturnsTheSameTable) {
  EXPECT_EQ(findMessageCatalog(QStringLiteral("ru")), findMessageCatalog(QStringLiteral("ru")));
  EXPECT_EQ(findMessageCatalog(QStringLiteral("zh")), nullptr);
  EXPECT_EQ(findMessageCatalog(QStringLiteral("en_US")), nullptr);
}

// Every literal key in the client's code exists, and the English text the
// code passes is the English table's text.
// A C++ string literal's text as the program sees it.
QString unescaped(const QString& literal) {
  QString out;
  for (qsizetype i = 0; i < literal.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied like any other character;
    // testing for it here also keeps the read of the next character inside the string.
    if (literal[i] != QLatin1Char('\\') || i + 1 == literal.size()) {
      out += literal[i];
      continue;
    }
    // Stepping past the escaped character keeps it from being read again. Source text of two
    // backslashes and an n thus becomes one backslash and the letter n, not a backslash and a
    // newline. Apart from n and t, the escaped character stands for itself, which covers quotes
    // and backslashes.
    const QChar next = literal[++i];
    out += next == QLatin1Char('n') ? QChar(u'\n') : next == QLatin1Char('t') ? QChar(u'\t') : next;
  }
  return out;
}

TEST_F(CatalogueTest, EveryKeyUsedByTheCodeExistsWithItsEnglishDefault) {
  const MessageCatalog* en = findMessageCatalog(QStringLiteral("en"));
  ASSERT_NE(en, nullptr);
  // One string literal, bare, with a u prefix or inside QStringLiteral. The inner part takes a
  // backslash together with the character after it, so an escaped quote does not end the literal.
  // It has a single capturing group, and the patterns below count on that: each use of it adds one
  // to the group numbers. The pattern itself contains a bracket followed by a quote, hence the
  // "re" delimiter on the raw string.
  const QString literal = QString::fromUtf8(R"re((?:QStringLiteral\(\s*)?u?"((?:[^"\\]|\\.)*)"\)?)re");
  // Group 1 is the English text and group 2 the key. The \s* parts also match line breaks, so a
  // call wrapped over several lines is found. A call that passes a variable for either argument
  // does not match.
  const QRegularExpression call(QString::fromUtf8(R"re(localizedMessage\(\s*)re") + literal +
                                QString::fromUtf8(R"re(\s*,\s*)re") + literal);
  // Group 1 is the key. The first argument is skipped up to the first comma, so it must be an
  // expression without one, such as a plain variable.
  const QRegularExpression plural(QString::fromUtf8(R"re(pluralMessage\([^,]+,\s*)re") + literal);
  // A finding's text: its Chinese, then the English default and the key.
  const QRegularExpression finding(QString::fromUtf8(R"re(findingText\(\s*)re") + literal +
                                   QString::fromUtf8(R"re(\s*,\s*)re") + literal + QString::fromUtf8(R"re(\s*,\s*)re") + literal);
  const MessageCatalog* zh = findMessageCatalog(QStringLiteral("zh_CN"));
  ASSERT_NE(zh, nullptr);
  // Counts the localizedMessage and findingText matches over all files; plural calls are not
  // added.
  int found = 0;
  // QUORVEX_SOURCE_DIR has to expand to a string literal, because the compiler joins it with
  // "/app". The sources are read from disk when the test runs, not from the built program.
  QDirIterator files(QStringLiteral(QUORVEX_SOURCE_DIR "/app"), {"*.cpp", "*.h"}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // The sources are decoded as UTF-8 because the Chinese literals in them are compared with the
    // table below.
    const QString text = QString::fromUtf8(file.readAll());
    for (auto it = call.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      const QString english = unescaped(m.captured(1));
      const QString key = m.captured(2);
      ++found;
      const MessageEntry* entry = en->find(key);
      // The entry is dereferenced next, so a missing key ends the whole test here, and later files
      // are not scanned in that run.
      ASSERT_NE(entry, nullptr) << key.toStdString() << " in " << path.toStdString();
      // For argument and counted messages only the key's existence is checked; the English given
      // in the code is compared for plain text alone.
      if (entry->kind == MessageEntry::Kind::text) {
        EXPECT_EQ(entry->text, english) << key.toStdString() << " in " << path.toStdString();
      }
    }
    // Here the groups are Chinese, English and key. Unlike the loop above, the texts are compared
    // whatever the entry's kind, so a finding with an argument must have the same {x} wording in
    // code and table. A key absent from zh_CN compares as an empty string and fails against the
    // Chinese in the code.
    for (auto it = finding.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      const QString key = m.captured(3);
      ++found;
      const MessageEntry* entry = en->find(key);
      ASSERT_NE(entry, nullptr) << key.toStdString() << " in " << path.toStdString();
      EXPECT_EQ(entry->text, unescaped(m.captured(2)))
          << key.toStdString() << " in " << path.toStdString();
      // The Chinese the code keeps for support is the page's zh_CN text.
      EXPECT_EQ(zh->find(key) ? zh->find(key)->text : QString(), unescaped(m.captured(1)))
          << key.toStdString() << " in " << path.toStdString();
    }
    for (auto it = plural.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      // The pointer is only tested, not followed, so EXPECT is enough and the scan goes on to
      // report further missing plural keys.
      EXPECT_NE(en->find(m.captured(1)), nullptr) << m.captured(1).toStdString() << " in " << path.toStdString();
    }
  }
  // With a wrong directory, or functions renamed so that the patterns no longer match, the loops
  // would run over nothing and the test would pass. At least one match proves that the scan
  // reached real calls.
  EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace quorvex
