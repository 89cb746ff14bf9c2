#pragma once
// The desktop's accent colour, as the desktop portal's settings tell it
// ("org.freedesktop.appearance", "accent-color": three sRGB components in
// 0..1). None when no portal answers in time, the key is unknown, or the
// portal reports the colour as unset (a component outside 0..1).
//
//   const std::optional<QColor> accent = co_await readDesktopAccentColor(QDBusConnection::sessionBus());
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QDBusConnection>
#include <QVariant>
#include <chrono>
#include <optional>

namespace quorvex {

inline constexpr std::chrono::milliseconds kAccentReadTimeout{500};

// The colour a portal's answer holds: the (ddd) of ReadOne, or the same
// wrapped once more in a variant, as Read answers it.
std::optional<QColor> accentColorFromPortalValue(const QVariant& value);

// ReadOne first; a portal too old to know it is asked with Read.
QCoro::Task<std::optional<QColor>> readDesktopAccentColor(QDBusConnection bus,
                                                          std::chrono::milliseconds timeout = kAccentReadTimeout);

}  // namespace quorvex
