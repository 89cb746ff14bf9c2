// Linked into every benchmark: the code under measurement logs as it would
// in the client, and printing those lines on every iteration would measure
// the terminal. Qt messages (the console side of the app log) are dropped,
// unless QUORVEX_BENCH_LOG is set to find out why a benchmark stopped.
#include <QtGlobal>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

const bool kQuiet = [] {
  if (!qEnvironmentVariableIsSet("QUORVEX_BENCH_LOG")) qInstallMessageHandler(&dropMessage);
  return true;
}();

}  // namespace
