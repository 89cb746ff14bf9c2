/*
 * Checks the text of one settings field at a time and answers with a localized message, or nothing
 * when the text passes. The checks keep no state and stop at the first failure, going from length
 * over emptiness to form and range, so the user sees the most basic problem first. Ports are
 * parsed by one shared helper that leaves the range to its callers, since the listener and the
 * ports dialog allow different ranges.
 */
#include "screens/settings/settings_checks.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include "l10n/localized_message.h"
#include "ui_common/dialogs/validation.h"

namespace quorvex {

namespace {

std::optional<QString> emptyError(const QString& label) {
  return localizedMessage(QStringLiteral("{x} cannot be empty"), QStringLiteral("emptyTip"), {label});
}

// The limit itself is allowed: with a limit of 10, ten characters pass and eleven do not.
std::optional<QString> overLength(const QString& text, int limit) {
  if (text.size() <= limit) return std::nullopt;
  return validateMaxLength(text, limit);
}

// Compares the text, not the number: "00" is not off and goes on to fail the port range as 0.
bool isOff(const QString& text) { return text.isEmpty() || text == QLatin1String("0"); }

std::optional<int> parsePort(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

// Ten characters can still overflow an int: "9999999999" passes the length guard, fails to convert
// and is reported as not a number. "0" and "32768" convert and fail the range.
std::optional<QString> keepAliveError(const QString& text) {
  if (auto error = overLength(text, kKeepAliveMaxLength)) return error;
  const QString label = localizedMessage(QStringLiteral("Interval"), QStringLiteral("interval"));
  if (text.isEmpty()) return emptyError(label);
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok) return localizedMessage(QStringLiteral("{x} must be a number"), QStringLiteral("numberTip"), {label});
  if (value < 1 || value > 32767)
    return localizedMessage(QStringLiteral("The interval must be 1–32767 seconds"), QStringLiteral("keepAliveRangeTip"));
  return std::nullopt;
}

std::optional<QString> webAddressError(const QString& text, const QString& label, int maxLength) {
  if (auto error = overLength(text, maxLength)) return error;
  if (text.isEmpty()) return emptyError(label);
  // The scheme is compared as typed: "HTTP://" is refused.
  const QUrl url(text, QUrl::StrictMode);
  const bool schemeOk = text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
  if (!schemeOk || !url.isValid() || url.host().isEmpty())
    return localizedMessage(QStringLiteral("{x} must be a url"), QStringLiteral("urlTip"), {label});
  return std::nullopt;
}

std::optional<QString> listenError(const QString& text) {
  if (auto error = overLength(text, kListenMaxLength)) return error;
  const QString label = localizedMessage(QStringLiteral("Listen"), QStringLiteral("listen"));
  if (text.isEmpty()) return emptyError(label);
  // The host is either in brackets or free of colons, which keeps the split at the port
  // unambiguous: "[::1]:53" matches, "::1:53" does not.
  static const QRegularExpression form(QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[^\s:\[\]]+):(\d{1,5})$)"));
  const QRegularExpressionMatch match = form.match(text);
  const std::optional<int> port = match.hasMatch() ? parsePort(match.captured(2)) : std::nullopt;
  if (!port || *port < 1 || *port > 65535)
    return localizedMessage(QStringLiteral("Enter an address and port, such as 0.0.0.0:1053"),
                            QStringLiteral("listenFormTip"));
  return std::nullopt;
}

std::optional<QString> fakeIpRangeError(const QString& text) {
  if (auto error = overLength(text, kFakeIpRangeMaxLength)) return error;
  if (text.isEmpty()) return emptyError(localizedMessage(QStringLiteral("Fakeip range"), QStringLiteral("fakeipRange")));
  const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text);
  if (subnet.first.isNull() || !text.contains(QLatin1Char('/')))
    return localizedMessage(QStringLiteral("Enter a range such as 198.18.0.1/16"), QStringLiteral("fakeipRangeFormTip"));
  return std::nullopt;
}

std::optional<QString> geoipCodeError(const QString& text) {
  if (auto error = overLength(text, kGeoipCodeMaxLength)) return error;
  if (text.isEmpty()) return emptyError(localizedMessage(QStringLiteral("Geoip code"), QStringLiteral("geoipCode")));
  // Checks the form only: "cn" and "CN" pass, "CHN" does not, and two letters that name no country
  // are accepted.
  static const QRegularExpression code(QStringLiteral("^[A-Za-z]{2}$"));
  if (!code.match(text).hasMatch())
    return localizedMessage(QStringLiteral("Enter a two-letter country code, such as CN"), QStringLiteral("geoipCodeFormTip"));
  return std::nullopt;
}

// The order matters: the off test comes before the empty and range tests, which would refuse ""
// and "0". For the mixed port, which is not optional, "0" reaches the range test and fails there.
std::optional<QString> portFieldError(const QString& text, const QString& label, const QStringList& others,
                                      bool optional, std::optional<int> controllerPort) {
  if (text.size() >= 6) return localizedMessage(QStringLiteral("A port has at most 5 digits"), QStringLiteral("portDigitsTip"));
  if (optional && isOff(text)) return std::nullopt;
  if (text.isEmpty()) return emptyError(label);
  const std::optional<int> value = parsePort(text);
  if (!value) return localizedMessage(QStringLiteral("{x} must be a number"), QStringLiteral("numberTip"), {label});
  if (*value < 1024 || *value > 49151)
    return localizedMessage(QStringLiteral("{x} must be between 1024 and 49151"), QStringLiteral("portTip"), {label});
  // Numbers are compared rather than texts, so "07890" conflicts with "7890". Another field that
  // does not parse matches nothing here; its own check reports it.
  for (const QString& other : others)
    if (!isOff(other) && parsePort(other) == value)
      return localizedMessage(QStringLiteral("Please enter a different port"), QStringLiteral("portConflictTip"));
  // 9090 lies inside the allowed range, so only this test catches it.
  if (controllerPort && *value == *controllerPort)
    return localizedMessage(QStringLiteral("This port is taken by the external controller"),
                            QStringLiteral("portControllerTip"));
  return std::nullopt;
}

// Text that is no number also becomes 0, which reads as off, so call this only on text that
// portFieldError has passed.
int portFieldValue(const QString& text) { return text.isEmpty() ? 0 : text.toInt(); }

}  // namespace quorvex
