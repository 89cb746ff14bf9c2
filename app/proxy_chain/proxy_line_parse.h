#pragma once
// One proxy line as sellers hand it out (a socks5/http address with port
// and credentials) recognised for the quick fill form, and the form turned
// into a YAML node for the exit paste. Pure; nothing here logs a field.
#include <QString>
#include <optional>

namespace quorvex {

struct ProxyLineParseResult {
  bool ok = false;
  QString message;
  std::optional<QString> protocol;  // "socks5" or "http"; none: no scheme
  QString host;
  int port = 0;
  std::optional<QString> username;
  std::optional<QString> password;
  bool needsProtocol = false;
  bool operator==(const ProxyLineParseResult&) const = default;
};

inline constexpr qsizetype kMaxProxyLineLength = 2048;

ProxyLineParseResult parseProxyLine(const QString& text);
// Kept as given unless every "%" has two hex digits and the bytes are UTF-8.
QString decodePercentText(const QString& text);

struct QuickForm {
  std::optional<QString> protocol;
  bool tls = false;
  QString host;
  QString port;
  QString username;
  QString password;
};

struct QuickFormYaml {
  std::optional<QString> yaml;  // none: `error` says why
  QString error;
};
// Host, user name and password go out as JSON strings, so colons, "@", "#"
// and quotes reach the exit parser intact.
QuickFormYaml buildQuickFormYaml(const QuickForm& form);

}  // namespace quorvex
