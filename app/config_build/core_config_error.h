#pragma once
// Recognises the configuration errors that the core reports, so the start
// failure page can offer the right repair: which rule failed and whether it
// is one of the user's local rules or the profile's own, or a DNS or hosts
// setting.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "config_build/rule_lines.h"

namespace quorvex {

enum class CoreDnsErrorKind { dns, dnsPrefix, hosts };

struct CoreConfigError {
  std::string message;
  RuleFailureOrigin source = RuleFailureOrigin::unknown;
  std::optional<LocalRuleFailureKind> originKind;
  std::optional<std::string> originText;
  std::optional<std::string> ruleText;
  std::optional<int64_t> originId;
  std::optional<int> ruleIndex;
  int64_t authOwner = 0;
  std::optional<int64_t> profileId;
  std::optional<CoreDnsErrorKind> dnsKind;
  std::optional<std::string> dnsDetail;
  bool operator==(const CoreConfigError&) const = default;
};

class CoreConfigRejectedException : public std::runtime_error {
 public:
  explicit CoreConfigRejectedException(CoreConfigError error)
      : std::runtime_error(error.message), error_(std::move(error)) {}
  const CoreConfigError& error() const { return error_; }
  virtual bool isDns() const { return false; }

 private:
  CoreConfigError error_;
};

class CoreDnsConfigRejectedException : public CoreConfigRejectedException {
 public:
  using CoreConfigRejectedException::CoreConfigRejectedException;
  bool isDns() const override { return true; }
};

struct CoreDnsErrorClass {
  CoreDnsErrorKind kind;
  std::optional<std::string> detail;
  bool operator==(const CoreDnsErrorClass&) const = default;
};

// nullptr when the text is not a configuration error the client knows; the
// caller then reports the raw text.
std::unique_ptr<CoreConfigRejectedException> translateCoreConfigError(
    const std::string& message, int64_t authOwner, const LocalRulesSourceProof* sourceProof,
    std::optional<int64_t> profileId);

std::optional<CoreDnsErrorClass> classifyCoreDnsError(const std::string& message);

// rulesIndex is group 1 of "^rules\[(\d+)\] \[" when that matched.
std::optional<std::string> extractRuleErrorPayload(const std::string& message,
                                                   const std::optional<std::string>& rulesIndex,
                                                   const LocalRulesSourceProof* sourceProof);

bool isKnownRuleErrorPayload(const std::string& payload);

// Reads a Go-quoted text body (without the quotes); nullopt when malformed.
std::optional<std::string> unescapeQuotedText(const std::string& text);

}  // namespace quorvex
