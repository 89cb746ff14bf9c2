#include "proxy_chain/proxy_chain_service.h"

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_ops.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "proxy_chain/chain_exit_file.h"
#include "secure_storage/crypto/installation_identity.h"

namespace quorvex {

namespace {

using CorePtr = std::shared_ptr<ProxyChainService::Core>;

QString u8(const char* text) { return QString::fromUtf8(text); }

void warn(const QString& text) { appLog(QStringLiteral("[ProxyChainService] ") + text, LogLevel::warning); }

// One task at a time, in call order; a task queued for another account's
// generation is dropped when its turn comes.
template <class T>
QCoro::Task<T> serialized(CorePtr core, int generation, std::function<QCoro::Task<T>()> job) {
  Completer<void> mine;
  SharedTask<void> previous = core->tail;
  core->tail = mine.task();
  struct Release {
    Completer<void> done;
    ~Release() { done.complete(); }
  } release{mine};
  try {
    co_await previous;
  } catch (...) {
    // The previous task's failure went to its own caller.
  }
  if (generation != core->generation) {
    warn(u8("丢弃跨账号的迟到写入(epoch ") + QString::number(generation) + u8(" → ") +
         QString::number(core->generation) + u8(")"));
    throw ChainAccountChangedError();
  }
  if constexpr (std::is_void_v<T>) {
    co_await job();
  } else {
    co_return co_await job();
  }
}

bool stale(const CorePtr& core, int generation) {
  if (generation == core->generation) return false;
  warn(u8("加载期间发生换号,丢弃旧世代的加载结果(不触碰当前账号的开关与内存状态)"));
  return true;
}

void publish(const CorePtr& core, int generation, ExitNodeRecord record) {
  if (!stale(core, generation)) core->state.set(std::move(record));
}

QCoro::Task<QString> pathOf(CorePtr core) {
  auto locating = core->ports.folder();
  const QString folder = co_await std::move(locating);
  co_return folder + QLatin1Char('/') + kChainExitFileName;
}

QCoro::Task<std::shared_ptr<SecretBytes>> keyOf(CorePtr core) {
  auto loading = core->ports.key();
  co_return std::make_shared<SecretBytes>(co_await std::move(loading));
}

QCoro::Task<void> writeSwitch(CorePtr core, bool value) {
  auto write = core->prefs->setBool(kChainEnabledKey, value);
  if (!co_await std::move(write))
    throw std::runtime_error(QStringLiteral("the preferences store refused to write the chain proxy switch (enabled=%1)")
                                 .arg(value ? "true" : "false")
                                 .toStdString());
}

QCoro::Task<void> writeFile(CorePtr core, ExitNodeRecord record) {
  auto locating = pathOf(core);
  const QString path = co_await std::move(locating);
  auto keying = keyOf(core);
  auto key = co_await std::move(keying);
  ConfigValue object = record.toStoredJson();
  std::shared_ptr<FileOps> ops = currentFileOps();
  auto writing = runOnWorker(core->worker, [ops, path, object, key] { writeChainExitFileSync(*ops, path, object, *key); });
  co_await std::move(writing);
}

QCoro::Task<void> reload(CorePtr core, int generation) {
  try {
    PreferencesStore* prefs = core->prefs;
    if (prefs->containsKey(kChainPublicKey)) {
      auto removing = prefs->remove(kChainPublicKey);
      if (!co_await std::move(removing)) warn(u8("旧版明文 key 删除失败,盘上仍有残留"));
    }
    const bool enabled = prefs->getBool(kChainEnabledKey).value_or(false);
    auto locating = pathOf(core);
    const QString path = co_await std::move(locating);
    auto keying = keyOf(core);
    auto key = co_await std::move(keying);
    std::shared_ptr<FileOps> ops = currentFileOps();
    const qint64 now = core->ports.nowMs();
    auto reading = runOnWorker(core->worker, [ops, path, key, now] { return readChainExitFileSync(*ops, path, *key, now); });
    ChainFileRead read = co_await std::move(reading);
    if (stale(core, generation)) co_return;
    if (read.kind == ChainFileRead::Kind::failed) {
      // Not corruption: the file may read fine next run, so its switch stays.
      warn(u8("加载链式配置失败,按「未配置」处理: ") + read.error);
      publish(core, generation, ExitNodeRecord{});
      co_return;
    }
    std::optional<ExitNodeRecord> record;
    if (read.kind == ChainFileRead::Kind::found) record = ExitNodeRecord::fromStored(read.object, enabled);
    if (!record) {
      if (enabled) {
        auto resetting = writeSwitch(core, false);
        co_await std::move(resetting);
      }
      publish(core, generation, ExitNodeRecord{});
      co_return;
    }
    if (record->enabled && !isInjectable(*record)) {
      warn(u8("恢复到「已启用但不可注入」的配置(type=") + record->type + u8(")→ 开关归一为关闭"));
      try {
        auto resetting = writeSwitch(core, false);
        co_await std::move(resetting);
      } catch (...) {
        warn(u8("归一化开关写入失败: ") + describeException(std::current_exception()));
      }
      record->enabled = false;
    }
    publish(core, generation, std::move(*record));
  } catch (...) {
    warn(u8("加载链式配置失败,按「未配置」处理: ") + describeException(std::current_exception()));
    publish(core, generation, ExitNodeRecord{});
  }
}

QCoro::Task<void> loadBody(CorePtr core, int generation) {
  if (core->loaded) co_return;
  try {
    auto opening = core->prefs->open();
    co_await std::move(opening);
    if (core->prefs->containsKey(kChainScopePendingKey)) {
      warn(QStringLiteral("scope switch pending — loading disabled (crash-recovery guard)"));
      core->state.set(ExitNodeRecord{});
      co_return;
    }
    auto reloading = reload(core, generation);
    co_await std::move(reloading);
  } catch (...) {
    warn(u8("加载链式配置失败,按「未配置」处理: ") + describeException(std::current_exception()));
    publish(core, generation, ExitNodeRecord{});
  }
}

QCoro::Task<void> load(CorePtr core, int generation) {
  std::exception_ptr failure;
  try {
    auto running = serialized<void>(core, generation, [core, generation] { return loadBody(core, generation); });
    co_await std::move(running);
  } catch (...) {
    failure = std::current_exception();
  }
  core->loaded = true;
  core->pendingLoad.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

ProxyChainService::ProxyChainService(PreferencesStore& prefs, ProxyChainPorts ports)
    : core_(std::make_shared<Core>()) {
  core_->prefs = &prefs;
  core_->ports = std::move(ports);
  core_->worker.setMaxThreadCount(1);
}

static ProxyChainPorts contextPorts(AppContext& context) {
  AppContext* ctx = &context;
  ProxyChainPorts ports;
  ports.key = [ctx] { return ctx->service<InstallationIdentity>().loadConfigEncryptionKey(); };
  ports.folder = [ctx]() -> QCoro::Task<QString> {
    const SharedTask<QString> locating = AppPaths::instance().supportDirPath();
    const QString support = co_await locating;
    co_return support + QStringLiteral("/profiles");
  };
  ports.nowMs = [] { return appClock().nowMs(); };
  return ports;
}

ProxyChainService::ProxyChainService(AppContext& context)
    : ProxyChainService(context.service<PreferencesStore>(), contextPorts(context)) {}

ProxyChainService::~ProxyChainService() {
  *core_->alive = false;
  core_->worker.waitForDone();
}

QCoro::Task<void> ProxyChainService::ensureLoaded() {
  CorePtr core = core_;
  if (core->loaded) co_return;
  if (!core->pendingLoad) core->pendingLoad = SharedTask<void>::start(load(core, core->generation));
  SharedTask<void> pending = *core->pendingLoad;
  co_await pending;
}

QCoro::Task<> ProxyChainService::settled() {
  const SharedTask<void> last = core_->tail;
  try {
    co_await last;
  } catch (...) {
    // A failed write went to its own caller.
  }
}

QCoro::Task<void> ProxyChainService::saveNode(QString displayName, QString type, QString server, int port,
                                              ConfigValue rawProxyFields, bool allowUdpDirect) {
  CorePtr core = core_;
  const int generation = core->generation;
  auto loading = ensureLoaded();
  co_await std::move(loading);
  auto job = [core, displayName, type, server, port, rawProxyFields, allowUdpDirect]() -> QCoro::Task<void> {
    ExitNodeRecord::Changes changes;
    changes.displayName = displayName;
    changes.type = type;
    changes.server = server;
    changes.port = port;
    changes.rawProxyFields = rawProxyFields;
    changes.allowUdpDirect = allowUdpDirect;
    changes.clearTestTime = true;
    ExitNodeRecord next = core->state.value().copyWith(changes);
    if (next.enabled && !isInjectable(next)) throw ProxyChainNotInjectableException(next);
    auto writing = writeFile(core, next);
    co_await std::move(writing);
    core->state.set(std::move(next));
  };
  auto running = serialized<void>(core, generation, job);
  co_await std::move(running);
}

QCoro::Task<void> ProxyChainService::setEnabled(bool value) {
  CorePtr core = core_;
  const int generation = core->generation;
  auto loading = ensureLoaded();
  co_await std::move(loading);
  auto job = [core, value]() -> QCoro::Task<void> {
    const ExitNodeRecord& now = core->state.value();
    if (now.enabled == value) co_return;
    if (value && !isInjectable(now)) throw ProxyChainNotInjectableException(now);
    auto writing = writeSwitch(core, value);
    co_await std::move(writing);
    ExitNodeRecord::Changes changes;
    changes.enabled = value;
    core->state.set(core->state.value().copyWith(changes));
  };
  auto running = serialized<void>(core, generation, job);
  co_await std::move(running);
}

QCoro::Task<void> ProxyChainService::recordTestTime(qint64 epochMs) {
  CorePtr core = core_;
  const int generation = core->generation;
  auto loading = ensureLoaded();
  co_await std::move(loading);
  auto job = [core, epochMs]() -> QCoro::Task<void> {
    if (!isComplete(core->state.value())) co_return;
    ExitNodeRecord::Changes changes;
    changes.lastTestEpochMs = epochMs;
    ExitNodeRecord next = core->state.value().copyWith(changes);
    auto writing = writeFile(core, next);
    co_await std::move(writing);
    core->state.set(std::move(next));
  };
  auto running = serialized<void>(core, generation, job);
  co_await std::move(running);
}

QCoro::Task<bool> ProxyChainService::clear() {
  CorePtr core = core_;
  const int generation = advanceGeneration();
  auto job = [core]() -> QCoro::Task<bool> {
    bool complete = true;
    try {
      auto locating = pathOf(core);
      const QString path = co_await std::move(locating);
      std::shared_ptr<FileOps> ops = currentFileOps();
      auto deleting = runOnWorker(core->worker, [ops, path] { return deleteChainExitFilesSync(*ops, path); });
      const QStringList left = co_await std::move(deleting);
      for (const QString& p : left) warn(u8("清除后残留文件仍在: ") + p);
      if (!left.isEmpty()) complete = false;
    } catch (...) {
      warn(u8("删除加密配置失败: ") + describeException(std::current_exception()));
      complete = false;
    }
    try {
      auto opening = core->prefs->open();
      co_await std::move(opening);
      for (const QString& key : {kChainEnabledKey, kChainPublicKey}) {
        if (!core->prefs->containsKey(key)) continue;
        auto removing = core->prefs->remove(key);
        if (!co_await std::move(removing)) {
          warn(QStringLiteral("the preferences store refused to remove ") + key);
          complete = false;
        }
      }
    } catch (...) {
      warn(QStringLiteral("removing the chain proxy keys failed: ") + describeException(std::current_exception()));
      complete = false;
    }
    core->state.set(ExitNodeRecord{});
    core->loaded = true;
    core->pendingLoad.reset();
    co_return complete;
  };
  auto running = serialized<bool>(core, generation, job);
  co_return co_await std::move(running);
}

bool ProxyChainService::isStale(int generation) const { return stale(core_, generation); }

void ProxyChainService::markUnloaded() {
  core_->loaded = false;
  core_->pendingLoad.reset();
}

QCoro::Task<void> ProxyChainService::reloadFromDisk(int generation) {
  CorePtr core = core_;
  auto running = serialized<void>(core, generation, [core, generation]() -> QCoro::Task<void> {
    auto opening = core->prefs->open();
    co_await std::move(opening);
    auto reloading = reload(core, generation);
    co_await std::move(reloading);
    core->loaded = true;
  });
  co_await std::move(running);
}

QCoro::Task<> ProxyChainService::reloadAfterScopeSwitch() {
  try {
    auto reloading = reloadFromDisk(generation());
    co_await std::move(reloading);
  } catch (...) {
    appLog(QStringLiteral("[ProxyChainService] reload after the scope switch failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<QString> ProxyChainService::chainFilePath() { return pathOf(core_); }

ProxyChainSettingsSource ProxyChainService::settingsSource() {
  std::weak_ptr<Core> weak = core_;
  ProxyChainService* self = this;
  ProxyChainSettingsSource source;
  source.ensureLoaded = [self] { return self->ensureLoaded(); };
  source.current = [weak] {
    auto core = weak.lock();
    return core ? core->state.value() : ExitNodeRecord{};
  };
  return source;
}

}  // namespace quorvex
