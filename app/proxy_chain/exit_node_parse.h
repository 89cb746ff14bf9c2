#pragma once
// Turns the pasted definition of one exit node into a checked, normalised
// node, or into the one message that says what to fix. Pure: reads no state
// and never logs the text or any field of it.
#include <QString>

#include "config_build/config_value.h"

namespace quorvex {

struct ExitNodeParseResult {
  bool ok = false;
  QString message;
  QString displayName;
  QString type;
  QString server;
  int port = 0;
  ConfigValue node = ConfigValue::object();
  bool operator==(const ExitNodeParseResult&) const = default;
};

inline constexpr qsizetype kMaxExitNodeTextLength = 16384;

// "http / socks5 / ss / trojan / vmess".
QString protocolWhitelistText();
// The one node of a bare mapping, a "proxies" list of one, or a list of
// one; none otherwise.
std::optional<ConfigValue> pickSingleNode(const ConfigValue& root);
ExitNodeParseResult validateExitNode(const ConfigValue& node);
// Never throws.
ExitNodeParseResult parseExitNodeText(const QString& text);

}  // namespace quorvex
