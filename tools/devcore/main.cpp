// QuorvexCore (development core): the peer on the far side of the client's
// core link, with a real mixed HTTP/SOCKS5 port.
//
//   QuorvexCore <socket path>
//
// Connects back to the client's Unix socket at <socket path> and speaks one
// JSON message per line: requests {method, data, id} in, results
// {method, data, id, code} out; pushed events carry the id "".
// Exits when the link closes.
//
// Environment, for tests:
//   QUORVEX_DEVCORE_SCRIPT=<file>    JSON test script: a list of steps (or
//       {"steps": [...]}), each {"method": <action>, and any of:
//         "nth": N          only the N-th call of that action (1-based;
//                           a step with nth wins over one without),
//         "delayMs": ms     wait before handling (or before the rest below),
//         "never": true     never answer,
//         "answer": value   answer this data instead of handling,
//         "code": n         ... with this code (default 0),
//         "apply": true     with never/answer: still carry the action out,
//         "crash": "abort"  abort(), or "exit" with "exitCode": n (default 1)}.
//   QUORVEX_DEVCORE_NO_CONNECT=1     do not connect back; run until killed.
//   QUORVEX_DEVCORE_EXIT_AT_START=n  exit with status n right after start.
//   QUORVEX_DEVCORE_PID_FILE=<file>  write {"pid": n, "argv": [...]} there
//       at start (before any of the above takes effect).
//   QUORVEX_DEVCORE_MAX_LINE=bytes   inbound line limit (default 16 MiB);
//       longer lines and malformed JSON are dropped with a note on stderr.
//   QUORVEX_DEVCORE_EXIT_AFTER_CONNECT_MS=ms  die (exit status 1, no clean
//       close) this long after connecting back.
//   QUORVEX_DEVCORE_STAY_AFTER_CLOSE=1  play a core that keeps running once
//       its client's socket has closed (only the end of the client stops it).
//   QUORVEX_DEVCORE_LAN_SOURCE_PREFIX=<prefix>  report connections from
//       127.0.0.N (N above 1) with the source <prefix>N (LAN clients).
//   QUORVEX_DEVCORE_NO_HANDOFF=1     play a core without hand-off descriptors:
//       declares no hand-off versions and reads only the fixed config.yaml.
//   QUORVEX_DEVCORE_CONFIG_COPY=<file>  write the text of every configuration
//       the client sets up there (replaced whole), so a test reads what the
//       core was given.
#include <unistd.h>

#include <QCoreApplication>
#include <QSaveFile>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <string>

#include "core.h"
#include "diag.h"
#include "line_link.h"
#include "script.h"

namespace {

void writePidFile(const QString& path, const QStringList& args) {
  devcore::json doc = {{"pid", QCoreApplication::applicationPid()},
                       {"argv", devcore::json::array()}};
  for (const QString& a : args) doc["argv"].push_back(a.toStdString());
  QSaveFile file(path);
  const std::string text = doc.dump();
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), text.size()) < 0 ||
      !file.commit()) {
    devcore::diag("cannot write pid file " + path.toStdString());
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A terminating client sends SIGTERM; the default action ends us at once.
  std::signal(SIGPIPE, SIG_IGN);

  const QByteArray pidFile = qgetenv("QUORVEX_DEVCORE_PID_FILE");
  if (!pidFile.isEmpty()) writePidFile(QString::fromLocal8Bit(pidFile), app.arguments());

  bool exitOk = false;
  const int exitAtStart = qEnvironmentVariableIntValue("QUORVEX_DEVCORE_EXIT_AT_START", &exitOk);
  if (exitOk) return exitAtStart;

  if (argc != 2) {
    devcore::diag("usage: QuorvexCore <socket path>");
    return 2;
  }

  devcore::TestScript script;
  const QByteArray scriptPath = qgetenv("QUORVEX_DEVCORE_SCRIPT");
  if (!scriptPath.isEmpty()) {
    std::string error;
    script = devcore::TestScript::load(scriptPath.toStdString(), &error);
    if (!error.empty()) {
      devcore::diag(error);
      return 2;
    }
  }

  if (qEnvironmentVariableIsSet("QUORVEX_DEVCORE_NO_CONNECT")) return app.exec();

  bool limitOk = false;
  qsizetype maxLine = qEnvironmentVariableIntValue("QUORVEX_DEVCORE_MAX_LINE", &limitOk);
  if (!limitOk || maxLine <= 0) maxLine = 16 * 1024 * 1024;

  devcore::LineLink link(maxLine);
  devcore::Core core(link, std::move(script));
  link.onMessage = [&core](const devcore::json& message) { core.handle(message); };
  if (!qEnvironmentVariableIsSet("QUORVEX_DEVCORE_STAY_AFTER_CLOSE"))
    link.onClosed = [] { QCoreApplication::exit(0); };
  if (!link.connectTo(QString::fromLocal8Bit(argv[1]), 10000)) return 3;
  bool dieOk = false;
  const int dieAfter =
      qEnvironmentVariableIntValue("QUORVEX_DEVCORE_EXIT_AFTER_CONNECT_MS", &dieOk);
  if (dieOk) QTimer::singleShot(dieAfter, [] { ::_exit(1); });
  return app.exec();
}
