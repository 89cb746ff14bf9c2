/*
 * Loads plugin libraries and lets the program call the methods they offer on named channels. load
 * runs a library's register function, which uses the table of C functions in Impl::api to create
 * channels and set handlers; invoke hands a call object to a channel's handler and awaits the
 * answer. Channels and calls are reference counted because both sides hold them. An answer may
 * come from a worker thread, so completing and deleting a call are moved to the main thread.
 * WifiNameReader sits on top and checks one such answer strictly.
 */
#include "platform/plugin_registry.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>
#include <atomic>

#include "plugins/abi/quorvex_plugin.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

// False as well when there is no application object.
bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Runs `work` on the main thread: at once there, else queued.
template <class F>
void onMain(F work) {
  if (onMainThread()) {
    work();
    return;
  }
  if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace
}  // namespace quorvex

struct QvMessenger {
  quorvex::PluginRegistry::Impl* registry;
};

struct QvChannel {
  std::atomic<int> refs{1};
  QString name;
  QvMethodCallHandler handler = nullptr;
  void* userData = nullptr;
  QvDestroyNotify destroy = nullptr;
  void dropHandler() {
    // The plugin's destroy function runs only for non-null user data. Clearing the fields
    // afterwards keeps it from running a second time when the channel is deleted.
    if (destroy && userData) destroy(userData);
    handler = nullptr;
    userData = nullptr;
    destroy = nullptr;
  }
  ~QvChannel() { dropHandler(); }
};

struct QvMethodCall {
  std::atomic<int> refs{1};
  QByteArray name;
  // Set by the first answer, from whichever thread it comes; later answers are turned away.
  std::atomic<bool> answered{false};
  quorvex::Completer<quorvex::PluginAnswer> done;
};

namespace quorvex {

namespace {
struct HostRegistrar : QvRegistrar {
  QvMessenger* messenger = nullptr;
};
}  // namespace

struct PluginRegistry::Impl {
  QString folder;
  // Plugins receive the address of this member, and it points back to its Impl, so an Impl must
  // not be copied or moved. PluginRegistry holds it by unique_ptr for that reason as well.
  QvMessenger messenger{this};
  QHash<QString, QvChannel*> channels;
  QSet<QString> refusedLogged;
  HostRegistrar registrar{};

  static QvMessenger* getMessenger(QvRegistrar* registrar);
  // The new channel has two references: the one it starts with belongs to the caller, the added
  // one to the channels map. A channel already registered under the name loses the map's reference
  // and lives on only while someone else holds it.
  static QvChannel* channelNew(QvMessenger* messenger, const char* name) {
    auto* channel = new QvChannel;
    channel->name = QString::fromUtf8(name);
    Impl* self = messenger->registry;
    if (QvChannel* old = self->channels.take(channel->name)) unrefChannel(old);
    channel->refs.fetch_add(1);  // the messenger's
    self->channels.insert(channel->name, channel);
    return channel;
  }
  static void setHandler(QvChannel* channel, QvMethodCallHandler handler, void* userData, QvDestroyNotify destroy) {
    channel->dropHandler();
    channel->handler = handler;
    channel->userData = userData;
    channel->destroy = destroy;
  }
  static void unrefChannel(QvChannel* channel) {
    if (channel->refs.fetch_sub(1) == 1) delete channel;
  }
  static const char* callName(QvMethodCall* call) { return call->name.constData(); }
  static QvMethodCall* refCall(QvMethodCall* call) {
    call->refs.fetch_add(1);
    return call;
  }
  // The last reference may go on a worker; the result it may break belongs
  // to the main thread.
  static void unrefCall(QvMethodCall* call) {
    if (call->refs.fetch_sub(1) == 1) onMain([call] { delete call; });
  }
  // Returns 0 for the first answer and -1 for any later one. The extra reference keeps the call
  // alive until the main thread has completed it, even if the plugin lets go at once. A worker's
  // answer, for example: the plugin holds 1, this adds 1 (2), the plugin releases its own (1), the
  // main thread completes the call and releases the last (0), which deletes it.
  static int answer(QvMethodCall* call, PluginAnswer answer) {
    if (call->answered.exchange(true)) return -1;
    refCall(call);
    onMain([call, answer = std::move(answer)] {
      call->done.complete(answer);
      unrefCall(call);
    });
    return 0;
  }
  // Text is copied by its length, so the plugin may free its buffer after the call and zero bytes
  // inside survive. A null value, or one of another kind, leaves the answer's value at its
  // default.
  static int respondSuccess(QvMethodCall* call, const QvValue* value) {
    PluginAnswer out;
    out.kind = PluginAnswer::Kind::value;
    if (value && value->kind == QV_VALUE_INT) {
      out.value = PluginAnswer::Value::integer;
      out.integer = value->integer;
    } else if (value && value->kind == QV_VALUE_TEXT && value->text) {
      out.value = PluginAnswer::Value::text;
      out.text = QByteArray(value->text, qsizetype(value->length));
    }
    return answer(call, std::move(out));
  }
  static int respondNotImplemented(QvMethodCall* call) {
    PluginAnswer out;
    out.kind = PluginAnswer::Kind::notImplemented;
    return answer(call, std::move(out));
  }

  static const QvHostApi api;

  // Logs once per name: a later refusal of the same plugin stays silent even if its reason
  // differs.
  void refuse(const QString& name, const QString& why) {
    if (refusedLogged.contains(name)) return;
    refusedLogged.insert(name);
    appLog(QStringLiteral("[plugins] %1 not loaded: %2").arg(name, why), LogLevel::warning);
  }
};

// The cast holds because load passes plugins the HostRegistrar inside Impl, seen through its base
// type.
QvMessenger* PluginRegistry::Impl::getMessenger(QvRegistrar* registrar) {
  return static_cast<HostRegistrar*>(registrar)->messenger;
}

// Filled by position, so the order here must match the fields of QvHostApi.
const QvHostApi PluginRegistry::Impl::api = {
    QV_PLUGIN_ABI_VERSION, &Impl::getMessenger, &Impl::channelNew,       &Impl::setHandler,
    &Impl::unrefChannel,   &Impl::callName,     &Impl::refCall,          &Impl::unrefCall,
    &Impl::respondSuccess, &Impl::respondNotImplemented,
};

PluginRegistry::PluginRegistry(QString folder) : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  impl_->registrar.abi_version = QV_PLUGIN_ABI_VERSION;
  impl_->registrar.api = &Impl::api;
  impl_->registrar.messenger = &impl_->messenger;
}

PluginRegistry::~PluginRegistry() {
  // The libraries stay mapped: a GObject type they registered outlives them.
  for (QvChannel* channel : std::as_const(impl_->channels)) Impl::unrefChannel(channel);
}

// Checked on the main thread's dispatcher, whichever thread asks. Under another dispatcher, GLib
// callbacks waiting on the default main context would not be run by Qt's loop. inherits also
// accepts classes derived from the GLib dispatcher.
bool PluginRegistry::glibLoopDrivesMain() {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread());
  return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

bool PluginRegistry::load(const QString& name) {
  if (!glibLoopDrivesMain()) {
    impl_->refuse(name, QStringLiteral("the event loop does not drive GLib"));
    return false;
  }
  const QString path = QFileInfo(impl_->folder + QStringLiteral("/lib") + name + QStringLiteral(".so")).absoluteFilePath();
  if (!QFileInfo(path).isFile()) {
    impl_->refuse(name, QStringLiteral("no file ") + path);
    return false;
  }
  // Leaving scope does not unload the library, so the handlers it registers stay callable.
  QLibrary library(path);
  using Register = void (*)(QvRegistrar*);
  // For the name "demo" the file is libdemo.so and the function demo_register_with_registrar.
  auto registerWith =
      reinterpret_cast<Register>(library.resolve((name + QStringLiteral("_register_with_registrar")).toUtf8().constData()));
  if (!registerWith) {
    impl_->refuse(name, library.errorString());
    return false;
  }
  registerWith(&impl_->registrar);
  // True means that the register function ran, not that it made a channel; hasChannel tells that.
  return true;
}

// A channel can exist without a handler, before one is set or after it was set to null.
bool PluginRegistry::hasChannel(const QString& channel) const {
  QvChannel* found = impl_->channels.value(channel);
  return found && found->handler;
}

QCoro::Task<PluginAnswer> PluginRegistry::invoke(QString channel, QString method) {
  QvChannel* target = impl_->channels.value(channel);
  if (!target || !target->handler) co_return PluginAnswer{};
  auto* call = new QvMethodCall;
  call->name = method.toUtf8();
  // Taken before the handler runs, because the call may be deleted by the time unrefCall returns.
  SharedTask<PluginAnswer> answer = call->done.task();
  // Holds the channel while its handler runs, as the handler may release it or register another
  // under the same name.
  target->refs.fetch_add(1);
  target->handler(target, call, target->userData);
  Impl::unrefChannel(target);
  // From here only references the plugin took keep the call alive; a handler that answers later
  // must have taken one.
  Impl::unrefCall(call);
  co_return co_await answer;
}

QCoro::Task<std::optional<QString>> WifiNameReader::read() {
  if (!registry_.hasChannel(QStringLiteral("wifi_ssid")))
    throw WifiNameError(WifiNameError::Kind::unavailable, "no wifi_ssid channel");
  PluginAnswer answer = co_await registry_.invoke(QStringLiteral("wifi_ssid"), QStringLiteral("getSsid"));
  if (answer.kind == PluginAnswer::Kind::notImplemented)
    throw WifiNameError(WifiNameError::Kind::platform, "getSsid not implemented");
  if (answer.kind == PluginAnswer::Kind::noHandler)
    throw WifiNameError(WifiNameError::Kind::unavailable, "no wifi_ssid channel");
  // Looked at after the kind, since only an answer of kind value carries one. No value and an
  // empty text both mean that there is no name, which is not an error.
  if (answer.value == PluginAnswer::Value::null) co_return std::nullopt;
  if (answer.value != PluginAnswer::Value::text) throw WifiNameError(WifiNameError::Kind::decode, "answer is no text");
  const QByteArray& bytes = answer.text;
  if (bytes.isEmpty()) co_return std::nullopt;
  if (bytes.size() > kMaxNameBytes || bytes.contains('\0'))
    throw WifiNameError(WifiNameError::Kind::decode, "answer is no name");
  // Stateless makes a sequence cut off at the end an error; otherwise the decoder would keep the
  // partial bytes and wait for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The type must be spelled out: the decoder returns a lazy object and decodes on conversion to
  // QString. With auto, hasError would be asked before anything was decoded.
  QString name = decoder(bytes);
  if (decoder.hasError()) throw WifiNameError(WifiNameError::Kind::decode, "answer is not UTF-8");
  co_return name;
}

}  // namespace quorvex
