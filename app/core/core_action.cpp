#include "core/core_action.h"

#include <array>
#include <unordered_map>

namespace quorvex {

QString coreActionName(CoreAction action) {
  // Built once: every call and every health record names its action.
  static const auto kNames = [] {
    std::array<QString, enumCount<CoreAction>> names;
    for (const CoreAction member : enumMembers<CoreAction>())
      names[static_cast<std::size_t>(member)] = memberName(member);
    return names;
  }();
  if (!isEnumMember(action)) return {};
  return kNames[static_cast<std::size_t>(action)];
}

std::optional<CoreAction> coreActionFromText(std::string_view text) {
  static const auto kByText = [] {
    std::unordered_map<std::string_view, CoreAction> byText;
    for (const CoreAction member : enumMembers<CoreAction>())
      byText.emplace(enumStoredTexts<CoreAction>[static_cast<std::size_t>(member)], member);
    return byText;
  }();
  // Lines come in runs of one method (the answers of a kind of call): the
  // last one found is compared first, without hashing.
  thread_local std::string_view lastText;
  thread_local CoreAction lastAction{};
  if (!lastText.empty() && text == lastText) return lastAction;
  const auto found = kByText.find(text);
  if (found == kByText.end()) return std::nullopt;
  lastText = found->first;
  lastAction = found->second;
  return found->second;
}

CoreAction coreActionByName(const QString& name) {
  return enumFromJson<CoreAction>(Json(name.toStdString()));
}

CoreAction coreActionFromJson(const Json& value) {
  return enumFromJson<CoreAction>(value);
}

ResultType coreResultCodeFromJson(const Json& value) {
  if (value.is_null()) return ResultType::success;
  if (value.is_number_integer()) {
    if (auto code = resultTypeFromCode(value.get<long long>())) return *code;
  }
  throw JsonReadError({}, u'`' + QString::fromStdString(value.dump()) +
                              QStringLiteral("` is not one of the supported values: 0, -1"));
}

}  // namespace quorvex
