/*
 * Lets tests start the development core as a real child process and check that nothing of it
 * remains. DevcoreFixture wires the host hooks to counters and lists in SetUp, and started_
 * gathers processes through trackCurrentProcess. TearDown shuts the core down, then waits for
 * those processes to end and for the attempt folders to go. The free functions look from outside
 * the launcher, at the pid file, /proc and /tmp, so a test can compare its claims with the system.
 */
#include "core/core_launch_support.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>

namespace quorvex::test {

using namespace std::chrono_literals;

std::optional<DevcoreStart> readPidFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // Parsing without exceptions turns an empty or half-written file into a discarded value, which
  // is no object, so a caller can poll until the core has finished writing.
  Json doc = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  if (!doc.is_object() || !doc.contains("pid")) return std::nullopt;
  DevcoreStart start;
  start.pid = doc["pid"].get<qint64>();
  for (const auto& arg : doc["argv"]) start.argv << QString::fromStdString(arg.get<std::string>());
  return start;
}

bool processAlive(qint64 pid) {
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The process name stands in parentheses and may hold some itself, so the state is sought after
  // the last one: in "12 (a) b) Z 1" the character two past it is Z, a zombie that kill still
  // finds.
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) != "Z";
}

namespace {

QStringList scanAttemptFolders() {
  const QString prefix = QStringLiteral("quorvex-%1-").arg(::getpid());
  QStringList out;
  for (const QString& name :
       QDir(QStringLiteral("/tmp")).entryList({prefix + "*"}, QDir::Dirs | QDir::NoDotAndDotDot))
    out << QStringLiteral("/tmp/") + name;
  return out;
}

// A killed process leaves its folder behind, and pids wrap: folders that
// carry our pid but were there before this binary started belong to a dead
// namesake, not to anything a test launched.
const QStringList kInheritedFolders = scanAttemptFolders();

}  // namespace

QStringList attemptFolders() {
  QStringList out = scanAttemptFolders();
  out.removeIf([](const QString& folder) { return kInheritedFolders.contains(folder); });
  return out;
}

QString writeScript(const QString& folder, const Json& steps) {
  const QString path = folder + QStringLiteral("/devcore-script.json");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(steps.dump().c_str());
  return path;
}

}  // namespace quorvex::test

#include "core/core_assets.h"
#include "support/wait.h"

namespace quorvex::test {

void DevcoreFixture::SetUp() {
  logs_ = std::make_unique<LogCapture>();
  auto& context = home_.context();
  launcher_ = &context.service<CoreLauncher>();
  hooks_ = &context.service<CoreHostHooks>();
  hooks_->showNotice = [this](const QString& text) { notices_ << text; };
  hooks_->afterCrash.add(CoreCrashStep::recovery, QStringLiteral("test"), [this] { ++recoveryRequests_; });
  hooks_->updateGroups = [this](std::function<bool()>) -> QCoro::Task<> {
    ++groupRefreshes_;
    co_return;
  };
  hooks_->clientVersion = [] { return 42; };
  QDir().mkpath(assetRoot() + "/assets/data");
  context.service<AppAssets>().setRoots({assetRoot()});
}

void DevcoreFixture::TearDown() {
  // The process is noted before the shutdown, while the launcher can still name its current
  // attempt; the loop below waits only for noted ones.
  trackCurrentProcess();
  waitRethrow(launcher_->shutdownCore(false));
  for (const auto& process : started_)
    EXPECT_TRUE(eventually([&] { return !process->isRunning(); }, 8000ms));
  EXPECT_TRUE(eventually([] { return attemptFolders().isEmpty(); }, 3000ms))
      << attemptFolders().join(", ").toStdString();
}

void DevcoreFixture::writeAsset(const QString& name, const QByteArray& bytes) {
  QFile file(assetRoot() + "/assets/data/" + name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

std::shared_ptr<CoreProcess> DevcoreFixture::trackCurrentProcess() {
  auto attempt = launcher_->currentAttempt();
  if (!attempt || !attempt->process()) return nullptr;
  // Tests and TearDown may both note the same process; it is kept once.
  if (std::find(started_.begin(), started_.end(), attempt->process()) == started_.end())
    started_.push_back(attempt->process());
  return attempt->process();
}

CoreStatus DevcoreFixture::status() {
  return home_.context().service<CoreStatusProvider>().status.value();
}

}  // namespace quorvex::test
