#pragma once
// System-wide shortcuts for the five hot actions. The bindings come from
// the settings; whenever the list changes every shortcut of this client is
// released and the usable bindings (a key and at least one modifier, no
// combination twice) are taken again, each under a new identifier. Where
// X11 is present the keys are grabbed on the root window; elsewhere the
// desktop portal's global shortcuts serve. A combination another program
// holds is reported, not silently lost.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QVariantMap>
#include <QString>
#include <functional>
#include <memory>

#include "models/settings_props.h"

namespace quorvex {

enum class HotKeyGrab { taken, heldElsewhere, unsupported };

class HotKeyBackend : public QObject {
  Q_OBJECT
 public:
  virtual void releaseAll() = 0;
  virtual HotKeyGrab grab(const QString& id, qint64 key, const OrderedSet<KeyboardModifier>& modifiers) = 0;
 signals:
  void pressed(const QString& id);
};

// X11 root-window grabs; none when the display is not X11.
std::unique_ptr<HotKeyBackend> makeX11HotKeyBackend();
// One shortcut as the desktop portal takes it: (id, {description, preferred_trigger}).
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);
void registerPortalTypes();

// org.freedesktop.portal.GlobalShortcuts on `bus` (default: the session bus).
std::unique_ptr<HotKeyBackend> makePortalHotKeyBackend(QDBusConnection bus = QDBusConnection::sessionBus());
// X11 when present, else the portal.
std::unique_ptr<HotKeyBackend> makeDesktopHotKeyBackend();

// The X keycode of a physical key (USB HID usage, with or without the
// keyboard page 0x70000); none for keys without one.
std::optional<int> x11KeycodeForUsage(qint64 usage);
// The same table read the other way: the HID usage (without the page) of an
// X keycode, as a key event's native scan code gives it; none for keys
// without one.
std::optional<qint64> usageForX11Keycode(int keycode);

struct HotKeyConflict {
  HotKeyBinding binding;
  HotKeyGrab reason = HotKeyGrab::heldElsewhere;  // or unsupported; duplicates count as held
};

// One warning line a shortcut that could not be taken.
void logHotKeyConflicts(const QList<HotKeyConflict>& conflicts);

class GlobalHotkeys : public QObject {
  Q_OBJECT
 public:
  GlobalHotkeys(std::unique_ptr<HotKeyBackend> backend, std::function<void(HotAction)> runHotAction);

  // Re-registers when `bindings` differs from the last list.
  void setBindings(const QList<HotKeyBinding>& bindings);
  void registerHotKeys(const QList<HotKeyBinding>& bindings);
  // While a new binding is recorded no shortcut of ours may fire: every one
  // is released, and taken again by resume().
  void suspend();
  void resume();
  bool suspended() const { return suspended_; }

  // Identifier of each registered binding, in list order.
  const QList<QPair<QString, HotKeyBinding>>& registered() const { return registered_; }
  const QList<HotKeyConflict>& conflicts() const { return conflicts_; }

 signals:
  // Some bindings could not be taken.
  void conflictsChanged(const QList<HotKeyConflict>& conflicts);

 private:
  std::unique_ptr<HotKeyBackend> backend_;
  std::function<void(HotAction)> run_;
  std::optional<QList<HotKeyBinding>> last_;
  QList<QPair<QString, HotKeyBinding>> registered_;
  QList<HotKeyConflict> conflicts_;
  bool suspended_ = false;
};

// The mode after `mode` in rule → global → direct → rule.
Mode nextHotKeyMode(Mode mode);

}  // namespace quorvex

Q_DECLARE_METATYPE(quorvex::PortalShortcut)
