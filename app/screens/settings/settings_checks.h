#pragma once
// The checks of the settings text fields: each answers the message to show
// under the field, or none when the text may be stored. The length guard
// comes first in every one of them.
//
//   if (auto error = keepAliveError(text)) field->setError(*error);
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvex {

inline constexpr int kKeepAliveMaxLength = 10;
inline constexpr int kUrlMaxLength = 2048;
inline constexpr int kListenMaxLength = 255;
inline constexpr int kFakeIpRangeMaxLength = 64;
inline constexpr int kGeoipCodeMaxLength = 16;
// The core's fixed controller port while the controller is open.
inline constexpr int kControllerPort = 9090;

// Seconds between keep-alives: a whole number in 1–32767.
std::optional<QString> keepAliveError(const QString& text);
// A delay-test or download address: http or https with a host.
std::optional<QString> webAddressError(const QString& text, const QString& label, int maxLength = kUrlMaxLength);
// The DNS listener: host (or [IPv6]) and port 1–65535.
std::optional<QString> listenError(const QString& text);
// An IPv4 or IPv6 range in CIDR form.
std::optional<QString> fakeIpRangeError(const QString& text);
// A two-letter country code.
std::optional<QString> geoipCodeError(const QString& text);

// One field of the ports dialog. `others` are the other four fields' texts;
// `optional` fields (all but the mixed port) read empty or 0 as off, which
// skips the range and duplicate checks; an off field is no duplicate either.
// `controllerPort` is the open controller's port, a conflict for any field.
std::optional<QString> portFieldError(const QString& text, const QString& label, const QStringList& others,
                                      bool optional, std::optional<int> controllerPort);
// A port field's stored value: empty text is 0 (off).
int portFieldValue(const QString& text);

}  // namespace quorvex
