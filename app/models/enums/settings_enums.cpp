#include "models/enums/settings_enums.h"

namespace quorvex {

QString externalControllerAddress(ExternalControllerStatus status) {
  return storedText(status);
}

QList<quint32> physicalKeys(KeyboardModifier modifier) {
  switch (modifier) {
    case KeyboardModifier::alt:
      return {0x700E2, 0x700E6};
    case KeyboardModifier::capsLock:
      return {0x70039};
    case KeyboardModifier::control:
      return {0x700E0, 0x700E4};
    case KeyboardModifier::fn:
      return {0x12};
    case KeyboardModifier::meta:
      return {0x700E3, 0x700E7};
    case KeyboardModifier::shift:
      return {0x700E1, 0x700E5};
  }
  return {};
}

int dashboardWidgetColumns(DashboardWidget widget) {
  return widget == DashboardWidget::networkSpeed || widget == DashboardWidget::outboundModeV2 ? 8
                                                                                              : 4;
}

QList<SupportPlatform> dashboardWidgetPlatforms(DashboardWidget widget) {
  switch (widget) {
    case DashboardWidget::tunButton:
    case DashboardWidget::systemProxyButton:
      return {SupportPlatform::Linux, SupportPlatform::MacOS, SupportPlatform::Windows};
    case DashboardWidget::vpnButton:
      return {SupportPlatform::Android};
    default:
      return {SupportPlatform::Windows, SupportPlatform::MacOS, SupportPlatform::Linux,
              SupportPlatform::Android};
  }
}

bool dashboardWidgetOfferedOn(DashboardWidget widget, SupportPlatform platform) {
  return dashboardWidgetPlatforms(widget).contains(platform);
}

int resultTypeCode(ResultType type) {
  return type == ResultType::success ? 0 : -1;
}

std::optional<ResultType> resultTypeFromCode(long long code) {
  if (code == 0) return ResultType::success;
  if (code == -1) return ResultType::error;
  return std::nullopt;
}

QString ruleActionKeyword(RuleAction action) {
  return storedText(action);
}

std::optional<RuleAction> ruleActionFromKeyword(const QString& keyword) {
  return enumFromStoredText<RuleAction>(keyword);
}

namespace {
constexpr const char* kGroupConfigWords[] = {"select", "url-test", "fallback", "load-balance",
                                             "relay"};
}

QString groupTypeConfigText(GroupType type) {
  const int i = enumPosition(type);
  if (i < 0 || i >= static_cast<int>(std::size(kGroupConfigWords))) return {};
  return QString::fromLatin1(kGroupConfigWords[i]);
}

std::optional<GroupType> groupTypeFromConfigText(const QString& text) {
  for (GroupType type : enumMembers<GroupType>())
    if (text == QLatin1String(kGroupConfigWords[enumPosition(type)])) return type;
  return std::nullopt;
}

}  // namespace quorvex
