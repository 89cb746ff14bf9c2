#pragma once
// The session bus connection is made once per process, by its first user,
// which waits for the bus thread to start and the bus to answer (or the
// attempt to fail). The tray host, the file chooser and the hotkeys ask for
// it while the first window is built; started on a worker as soon as the
// application object exists, the connection is ready (or known absent) by
// then, and a user that comes early waits for that one attempt instead of
// making a second.
//
//   QApplication app(argc, argv);
//   warmSessionBus();
#include <QFuture>

namespace quorvex {

// Starts the connection on a worker and answers at once; the future ends
// when the attempt is done. Needs the application object; calling it again
// costs nothing.
QFuture<void> warmSessionBus();

}  // namespace quorvex
