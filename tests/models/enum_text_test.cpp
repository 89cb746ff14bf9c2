#include <gtest/gtest.h>

#include "core/core_action.h"
#include "all_enums.h"
#include "models/enums/core_ipc_enums.h"
#include "support/printing.h"

namespace quorvex {
namespace {

QV_MODULE_ENUM(DialogPhase, downloading, failed, info, installing, paused, ready);

TEST(EnumTextTest, TextFormsAndNames) {
  struct Case {
    QString text;
    QString name;
    QString expectedText;
    QString expectedName;
  };
  const Case cases[] = {
      {enumText(LogLevel::info), memberName(LogLevel::info), "LogLevel.info", "info"},
      {enumText(SingleInstanceLockResult::contended),
       memberName(SingleInstanceLockResult::contended), "SingleInstanceLockResult.contended",
       "contended"},
      // The text form uses the member name, never the stored text.
      {enumText(DnsMode::fakeIp), memberName(DnsMode::fakeIp), "DnsMode.fakeIp", "fakeIp"},
      {enumText(ExternalControllerStatus::close), memberName(ExternalControllerStatus::close),
       "ExternalControllerStatus.close", "close"},
      {enumText(RuleAction::DOMAIN_SUFFIX), memberName(RuleAction::DOMAIN_SUFFIX),
       "RuleAction.DOMAIN_SUFFIX", "DOMAIN_SUFFIX"},
      // Members named after C++ keywords drop the underscore they are written with.
      {enumText(ChipType::delete_), memberName(ChipType::delete_), "ChipType.delete", "delete"},
      {enumText(BatchRequestSource::auto_), memberName(BatchRequestSource::auto_),
       "BatchRequestSource.auto", "auto"},
      // Module-local enumerations put an underscore before their name.
      {enumText(DialogPhase::installing), memberName(DialogPhase::installing),
       "_DialogPhase.installing", "installing"},
      {enumText(static_cast<Mode>(7)), memberName(static_cast<Mode>(7)), "Mode.7", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.expectedText);
    EXPECT_EQ(c.name, c.expectedName);
  }
}

TEST(EnumTextTest, StoredTextsMapBothWays) {
  EXPECT_EQ(storedText(DnsMode::fakeIp), "fake-ip");
  EXPECT_EQ(storedText(DnsMode::redirHost), "redir-host");
  EXPECT_EQ(enumFromStoredText<DnsMode>("fake-ip"), DnsMode::fakeIp);
  // A stored member name where the stored text differs names no member.
  EXPECT_EQ(enumFromStoredText<DnsMode>("fakeIp"), std::nullopt);

  EXPECT_EQ(storedText(ExternalControllerStatus::close), "");
  EXPECT_EQ(storedText(ExternalControllerStatus::open), "127.0.0.1:9090");
  EXPECT_EQ(enumFromStoredText<ExternalControllerStatus>(""), ExternalControllerStatus::close);
  EXPECT_EQ(enumFromStoredText<ExternalControllerStatus>("open"), std::nullopt);

  EXPECT_EQ(ruleActionKeyword(RuleAction::PROCESS_NAME_REGEX), "PROCESS-NAME-REGEX");
  EXPECT_EQ(ruleActionFromKeyword("SUB-RULE"), RuleAction::SUB_RULE);
  EXPECT_EQ(ruleActionFromKeyword("SUB_RULE"), std::nullopt);
  EXPECT_EQ(ruleActionFromKeyword("domain"), std::nullopt);

  // Enumerations without texts of their own store the member name.
  EXPECT_EQ(storedText(ChipType::delete_), "delete");
  EXPECT_EQ(enumFromStoredText<ChipType>("delete"), ChipType::delete_);
  EXPECT_EQ(enumFromName<DnsMode>("fakeIp"), DnsMode::fakeIp);
}

TEST(EnumTextTest, GroupTypeFormsAreKeptApart) {
  const std::pair<GroupType, const char*> words[] = {{GroupType::Selector, "select"},
                                                     {GroupType::URLTest, "url-test"},
                                                     {GroupType::Fallback, "fallback"},
                                                     {GroupType::LoadBalance, "load-balance"},
                                                     {GroupType::Relay, "relay"}};
  for (const auto& [type, word] : words) {
    EXPECT_EQ(groupTypeConfigText(type), word);
    EXPECT_EQ(groupTypeFromConfigText(word), type);
    // The core's run-time records use the member names.
    EXPECT_EQ(enumFromStoredText<GroupType>(memberName(type)), type);
  }
  EXPECT_EQ(groupTypeFromConfigText("URLTest"), std::nullopt);
  EXPECT_EQ(enumFromStoredText<GroupType>("url-test"), std::nullopt);
}

TEST(EnumTextTest, DeclarationOrderWhereItIsReliedOn) {
  EXPECT_EQ(enumCount<CoreAction>, 42u);
  EXPECT_EQ(enumCount<RuleAction>, 33u);
  EXPECT_EQ(enumPosition(CoreAction::message), 0);
  EXPECT_EQ(enumPosition(CoreAction::getCurrentProfileName), 41);
  EXPECT_EQ(storedText(CoreAction::asyncTestDelay), "asyncTestDelay");
  EXPECT_EQ(enumSupportedTexts<CoreEventType>(), "log, delay, request, loaded, crash");
  EXPECT_EQ(enumPosition(RuleAction::MATCH), 32);
  EXPECT_EQ(enumPosition(LogLevel::silent), 4);

  const auto widgets = enumMembers<DashboardWidget>();
  EXPECT_EQ(widgets.front(), DashboardWidget::networkSpeed);
  EXPECT_EQ(widgets.back(), DashboardWidget::memoryInfo);

  EXPECT_LT(UpdateDownloadState::idle, UpdateDownloadState::downloading);
  EXPECT_LT(UpdateDownloadState::verifying, UpdateDownloadState::ready);
  EXPECT_LT(ConfigApplyOutcome::appliedLegacy, ConfigApplyOutcome::superseded);
  EXPECT_LT(ConfigApplyOutcome::notApplied, ConfigApplyOutcome::indeterminate);
  EXPECT_LT(VaultReadFuseState::computeDisabled, VaultReadFuseState::allReads);
}

TEST(EnumTextTest, ResultTypeTravelsAsNumber) {
  EXPECT_EQ(resultTypeCode(ResultType::success), 0);
  EXPECT_EQ(resultTypeCode(ResultType::error), -1);
  EXPECT_EQ(resultTypeFromCode(0), ResultType::success);
  EXPECT_EQ(resultTypeFromCode(-1), ResultType::error);
  EXPECT_EQ(resultTypeFromCode(1), std::nullopt);
}

TEST(EnumTextTest, SeatTransitionFromServiceText) {
  const std::pair<const char*, SeatTransition> cases[] = {
      {"new", SeatTransition::newPurchase},
      {"renew", SeatTransition::renew},
      {"upsize_override", SeatTransition::upsizeOverride},
      {"downsize_blocked", SeatTransition::downsizeBlocked},
      {"", SeatTransition::unknown},
      {"upsizeOverride", SeatTransition::unknown},
      {"NEW", SeatTransition::unknown},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(seatTransitionFromService(text), expected) << text;
}

TEST(EnumTextTest, StrictJsonReadNamesTheSupportedValues) {
  EXPECT_EQ(enumFromJson<Mode>(Json("global")), Mode::global);
  try {
    enumFromJson<Mode>(Json(nullptr));
    FAIL() << "null read";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.message(), "A value must be provided. Supported values: rule, global, direct");
  }
  try {
    enumFromJson<DnsMode>(Json("fakeIp"));
    FAIL() << "unknown text read";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.message(),
              "`fakeIp` is not one of the supported values: normal, fake-ip, redir-host, hosts");
  }
  EXPECT_THROW(enumFromJson<Mode>(Json(1)), JsonReadError);
}

TEST(EnumTextTest, ConstantAttributes) {
  EXPECT_EQ(externalControllerAddress(ExternalControllerStatus::open), "127.0.0.1:9090");
  EXPECT_EQ(physicalKeys(KeyboardModifier::fn), QList<quint32>{0x12});
  EXPECT_EQ(physicalKeys(KeyboardModifier::shift), (QList<quint32>{0x700E1, 0x700E5}));
  EXPECT_EQ(dashboardWidgetColumns(DashboardWidget::outboundModeV2), 8);
  EXPECT_EQ(dashboardWidgetColumns(DashboardWidget::outboundMode), 4);
  EXPECT_TRUE(dashboardWidgetOfferedOn(DashboardWidget::tunButton, SupportPlatform::Linux));
  EXPECT_FALSE(dashboardWidgetOfferedOn(DashboardWidget::tunButton, SupportPlatform::Android));
  EXPECT_FALSE(dashboardWidgetOfferedOn(DashboardWidget::vpnButton, SupportPlatform::Linux));
  EXPECT_TRUE(dashboardWidgetOfferedOn(DashboardWidget::memoryInfo, SupportPlatform::Android));
}

}  // namespace
}  // namespace quorvex
