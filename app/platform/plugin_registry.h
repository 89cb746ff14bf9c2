#pragma once
// The client's side of its native plug-ins: each is loaded by absolute path
// from the client's own folder and registers its channels here; a call on a
// channel is a task that ends with the plug-in's one answer.
//
//   PluginRegistry plugins(QCoreApplication::applicationDirPath());
//   plugins.load("wavelabel");                   // libwavelabel.so
//   PluginAnswer a = co_await plugins.invoke("wifi_ssid", "getSsid");
//
// Plug-ins that run GLib work answer through GLib's default context, so a
// registry loads nothing unless Qt's event loop drives that context.
// Everything here is for the main thread; answers given on other threads
// are handed to it.
#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <memory>

namespace quorvex {

struct PluginAnswer {
  enum class Kind { value, notImplemented, noHandler };
  Kind kind = Kind::noHandler;
  enum class Value { null, integer, text };
  Value value = Value::null;
  qint64 integer = 0;
  QByteArray text;  // with its length: may hold a NUL
};

class PluginRegistry {
 public:
  explicit PluginRegistry(QString folder);
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // Loads lib<name>.so from the folder and runs its registration; false
  // (logged once per name) when it is missing, broken or cannot be served.
  bool load(const QString& name);
  bool hasChannel(const QString& channel) const;
  // The plug-in's answer; noHandler when no plug-in opened the channel.
  // A call the plug-in drops unanswered fails with BrokenPromiseError.
  QCoro::Task<PluginAnswer> invoke(QString channel, QString method);

  // Whether the main thread's event loop is GLib's.
  static bool glibLoopDrivesMain();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The Wi-Fi network name through the plug-in's "wifi_ssid" channel.
class WifiNameError : public std::runtime_error {
 public:
  enum class Kind { decode, platform, unavailable };
  WifiNameError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class WifiNameReader {
 public:
  // Names are at most 32 bytes; with replacement characters three times that.
  static constexpr qsizetype kMaxNameBytes = 96;
  explicit WifiNameReader(PluginRegistry& registry) : registry_(registry) {}
  // A non-empty name, or none (no Wi-Fi). Throws WifiNameError: decode for
  // an answer that is no name (wrong type, a NUL, invalid UTF-8, too long),
  // platform for a method the plug-in does not know, unavailable without
  // the plug-in.
  QCoro::Task<std::optional<QString>> read();

 private:
  PluginRegistry& registry_;
};

}  // namespace quorvex
