#pragma once
// Opens a web address in the desktop's browser through xdg-open and says
// whether that worked. xdg-open answers at once with an error when no
// browser is set up; a launcher still running after `patience` has started
// one (it may stay in front until the browser closes) and counts as opened.
//
//   if (!co_await openInDesktopBrowser(url)) copyAndSay(url);
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>

namespace quorvex {

inline constexpr std::chrono::milliseconds kBrowserLaunchPatience{3000};

// `launcher` is the program run with the address (xdg-open on the path).
QCoro::Task<bool> openInDesktopBrowser(QString url, std::chrono::milliseconds patience = kBrowserLaunchPatience,
                                       QString launcher = QStringLiteral("xdg-open"));

}  // namespace quorvex
