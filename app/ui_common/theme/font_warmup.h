#pragma once
// The installed fonts' configuration (fontconfig's files and caches) is read
// once per process, on first use. The first window's text would wait for it
// on the interface thread; started at once on a worker, the read runs beside
// the settings and the database, and the first measured text finds it done.
// Once it is done, a worker opens the interface family's face once, so the parts
// of its (large) file that the first text needs are in memory even when the
// file was not.
//
//   QApplication app(argc, argv);
//   warmFontConfiguration();
#include <QFuture>

namespace quorvex {

// Starts the read on a worker and answers at once; the future ends when it
// is done. Calling it again, or after the fonts were used, costs little.
QFuture<void> warmFontConfiguration();

// The toolkit's list of the installed fonts is built once per process and
// shared by its threads. Started once the application exists, it is built
// on a worker after the configuration read, not by the first window's text
// on the interface thread (which waits for it instead when it comes first).
// The future ends when the list is there.
//
//   QApplication app(argc, argv);
//   warmFontDatabase();
QFuture<void> warmFontDatabase();

// The interface thread's font engines for every text role of the theme, in
// the weights screens give them, each role loaded on a turn of its own of
// the event loop. A page built after the first window (the dashboard of a
// returning user) then finds them loaded instead of opening each face and
// its fallbacks in the middle of its one long build. Call it once the
// first window is up; calling it again while it runs does nothing.
void warmThemeFontEngines();

}  // namespace quorvex
