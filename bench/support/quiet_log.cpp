// Linked into every benchmark: the code under measurement logs as it would
// in the client, and printing those lines on every iteration would measure
// the terminal. Qt messages (the console side of the app log) are dropped.
#include <QtGlobal>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

const bool kQuiet = [] {
  qInstallMessageHandler(&dropMessage);
  return true;
}();

}  // namespace
