/*
 * Turns a list of key bindings into system-wide shortcuts and runs the bound action when one is
 * pressed. GlobalHotkeys gives each usable binding a fresh identifier and hands it to a backend;
 * the backend later emits pressed with that identifier, which is looked up again to find the
 * action. One backend grabs keys on the X11 root window and catches them in Qt's native event
 * stream, the other sends its list to the desktop portal over D-Bus and listens for a signal. A
 * re-registration releases the old set first.
 */
#include "shell/desktop/global_hotkeys.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QMap>
#include <QRandomGenerator>
#include <QUuid>

#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

// USB HID usage (keyboard page) to Linux input code; the X keycode is +8.
const QMap<int, int>& usageToEvdev() {
  static const QMap<int, int> table = [] {
    QMap<int, int> t;
    // In alphabetical order, so the index is the letter's distance from usage 0x04: a is 0x04 and
    // gives 30, b is 0x05 and gives 48.
    const int letters[] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                           49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) t.insert(0x04 + i, letters[i]);
    for (int i = 0; i < 10; ++i) t.insert(0x1e + i, 2 + i);  // 1 … 9, 0
    const int misc[][2] = {{0x28, 28}, {0x29, 1},  {0x2a, 14}, {0x2b, 15}, {0x2c, 57}, {0x2d, 12},
                           {0x2e, 13}, {0x2f, 26}, {0x30, 27}, {0x31, 43}, {0x33, 39}, {0x34, 40},
                           {0x35, 41}, {0x36, 51}, {0x37, 52}, {0x38, 53}, {0x44, 87}, {0x45, 88},
                           {0x49, 110}, {0x4a, 102}, {0x4b, 104}, {0x4c, 111}, {0x4d, 107}, {0x4e, 109},
                           {0x4f, 106}, {0x50, 105}, {0x51, 108}, {0x52, 103}};
    for (const auto& pair : misc) t.insert(pair[0], pair[1]);
    // F10 ends this run at 68. F11 and F12 (0x44, 0x45) are in the pairs above because their
    // codes, 87 and 88, do not follow on.
    for (int i = 0; i < 10; ++i) t.insert(0x3a + i, 59 + i);  // F1 … F10
    return t;
  }();
  return table;
}

QString describe(qint64 key, const OrderedSet<KeyboardModifier>& modifiers) {
  QStringList parts;
  for (KeyboardModifier modifier : modifiers) parts << memberName(modifier);
  parts << QStringLiteral("0x%1").arg(key, 0, 16);
  return parts.join(u'+');
}

// Works on Qt's own connection, which it borrows and does not close. The application object must
// exist when this is built and still exist when it is destroyed, since both ends go through
// QCoreApplication::instance().
class X11Backend final : public HotKeyBackend, public QAbstractNativeEventFilter {
 public:
  X11Backend(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~X11Backend() override {
    releaseAll();
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  // Goes through all four lock variants even where grab() skipped some; ungrabbing a combination
  // that is not held does nothing.
  void releaseAll() override {
    for (const Grab& grab : grabs_)
      for (uint16_t extra : kLockVariants)
        xcb_ungrab_key(connection_, grab.keycode, root_, uint16_t(grab.mask | extra));
    // xcb only queues the requests; without the flush the keys could stay grabbed until something
    // else is sent.
    xcb_flush(connection_);
    grabs_.clear();
  }

  // All or nothing: a binding is recorded only after every lock variant it needs was granted. An
  // fn modifier or a key without a keycode returns before any request is made.
  HotKeyGrab grab(const QString& id, qint64 key, const OrderedSet<KeyboardModifier>& modifiers) override {
    const std::optional<int> keycode = x11KeycodeForUsage(key);
    uint16_t mask = 0;
    for (KeyboardModifier modifier : modifiers) {
      switch (modifier) {
        case KeyboardModifier::shift: mask |= XCB_MOD_MASK_SHIFT; break;
        case KeyboardModifier::control: mask |= XCB_MOD_MASK_CONTROL; break;
        case KeyboardModifier::alt: mask |= XCB_MOD_MASK_1; break;
        case KeyboardModifier::meta: mask |= XCB_MOD_MASK_4; break;
        case KeyboardModifier::capsLock: mask |= XCB_MOD_MASK_LOCK; break;
        case KeyboardModifier::fn: return HotKeyGrab::unsupported;  // no X modifier
      }
    }
    if (!keycode) return HotKeyGrab::unsupported;
    // The same combination with Num Lock and Caps Lock in either state.
    bool refused = false;
    QList<uint16_t> taken;
    for (uint16_t extra : kLockVariants) {
      // With capsLock in the mask the variants that contain Lock would repeat a combination, so
      // just the plain one and the Num Lock one are grabbed.
      if ((mask & extra) && extra) continue;
      const uint16_t full = uint16_t(mask | extra);
      // The checked form lets the next line wait for the server's verdict on this very request; X
      // answers with an error when another client has the combination.
      xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, full, xcb_keycode_t(*keycode),
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        refused = true;
        free(error);
        break;
      }
      taken << full;
    }
    if (refused) {
      // Give back the variants that were granted before the refusal, or they would swallow keys
      // with no entry in grabs_ to release them by.
      for (uint16_t full : taken) xcb_ungrab_key(connection_, xcb_keycode_t(*keycode), root_, full);
      xcb_flush(connection_);
      return HotKeyGrab::heldElsewhere;
    }
    grabs_.append({id, xcb_keycode_t(*keycode), mask});
    return HotKeyGrab::taken;
  }

  // Returning true keeps the key press from Qt's own handling; whatever matches none of the grabs
  // goes on as usual.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Lock states are dropped before comparing: Control with Num Lock on arrives as 0x14 and
    // becomes 0x04, the mask stored for a plain Control binding. Lock is removed from the stored
    // mask as well, so a capsLock binding can still match.
    const uint16_t state = press->state & ~(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK);
    for (const Grab& grab : grabs_) {
      if (grab.keycode == press->detail && (grab.mask & ~XCB_MOD_MASK_LOCK) == state) {
        emit pressed(grab.id);
        return true;
      }
    }
    return false;
  }

 private:
  struct Grab {
    QString id;
    xcb_keycode_t keycode;
    uint16_t mask;
  };
  // X matches a grab's modifiers exactly, so each lock state needs its own grab. Mod2 is Num Lock
  // on usual layouts; for Control (0x04) the four masks are 0x04, 0x14, 0x06 and 0x16.
  static constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK,
                                               XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};
  xcb_connection_t* connection_;
  xcb_window_t root_;
  QList<Grab> grabs_;
};

// The portal's shortcuts: one session; every registration binds the whole
// current list again (the portal replaces the bound set).
class PortalBackend final : public HotKeyBackend {
  Q_OBJECT

 public:
  explicit PortalBackend(QDBusConnection bus) : bus_(std::move(bus)) {
    // The struct types must be known to Qt D-Bus before bind() puts them into a message.
    registerPortalTypes();
    const bool listening = bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    if (!listening)
      appLog(QStringLiteral("[hotkey] portal activations cannot be received: ") + bus_.lastError().message(),
             LogLevel::warning);
  }

  void releaseAll() override {
    shortcuts_.clear();
    bind();
  }

  // Builds a trigger such as CTRL+ALT+a from control, alt and usage 0x04. The result taken means
  // the shortcut is on the list and was sent or waits for a session; the portal's reply is not
  // awaited.
  HotKeyGrab grab(const QString& id, qint64 key, const OrderedSet<KeyboardModifier>& modifiers) override {
    QString trigger;
    for (KeyboardModifier modifier : modifiers) {
      switch (modifier) {
        case KeyboardModifier::control: trigger += QStringLiteral("CTRL+"); break;
        case KeyboardModifier::alt: trigger += QStringLiteral("ALT+"); break;
        case KeyboardModifier::shift: trigger += QStringLiteral("SHIFT+"); break;
        case KeyboardModifier::meta: trigger += QStringLiteral("LOGO+"); break;
        case KeyboardModifier::capsLock:
        case KeyboardModifier::fn: return HotKeyGrab::unsupported;
      }
    }
    const std::optional<QString> name = keyName(key);
    if (!name || !bus_.isConnected()) return HotKeyGrab::unsupported;
    shortcuts_.append({id, trigger + *name});
    bind();
    return HotKeyGrab::taken;
  }

 private:
  static inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
  static inline const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

  static std::optional<QString> keyName(qint64 usage) {
    const int u = int(usage & 0xffff);
    if (u >= 0x04 && u <= 0x1d) return QString(QChar(u'a' + (u - 0x04)));
    if (u >= 0x1e && u <= 0x26) return QString(QChar(u'1' + (u - 0x1e)));
    if (u == 0x27) return QStringLiteral("0");
    if (u >= 0x3a && u <= 0x45) return QStringLiteral("F%1").arg(u - 0x3a + 1);
    if (u == 0x2c) return QStringLiteral("space");
    return std::nullopt;
  }

  // Sends the whole list as it stands. Without a session it only asks for one, and createSession()
  // calls back here once the reply is in, so shortcuts added in between go out together.
  void bind() {
    if (!bus_.isConnected()) return;
    if (session_.path().isEmpty()) {
      createSession();
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("BindShortcuts"));
    QList<PortalShortcut> list;
    for (const auto& [id, trigger] : shortcuts_)
      list.append({id, QVariantMap{{QStringLiteral("description"), QStringLiteral("Quorvex")},
                                   {QStringLiteral("preferred_trigger"), trigger}}});
    call << QVariant::fromValue(session_) << QVariant::fromValue(list) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token()}};
    bus_.asyncCall(call);
  }

  void createSession() {
    // One registration run can call bind() several times before the reply arrives; this keeps them
    // to a single request. A failure clears the flag too, so the next bind() tries again.
    if (creating_) return;
    creating_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateSession"));
    const QString sessionToken = token();
    call << QVariantMap{{QStringLiteral("handle_token"), token()}, {QStringLiteral("session_handle_token"), sessionToken}};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, sessionToken] {
      watcher->deleteLater();
      creating_ = false;
      if (watcher->isError()) {
        appLog(QStringLiteral("[hotkey] desktop portal has no global shortcuts: ") + watcher->error().message(),
               LogLevel::warning);
        return;
      }
      // The session path follows from the sender and the token.
      QString sender = bus_.baseService().mid(1).replace(u'.', u'_');
      // From the bus name :1.42 the sender part becomes 1_42.
      session_ = QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(sender, sessionToken));
      bind();
    });
  }

  static QString token() { return QStringLiteral("quorvex%1").arg(QRandomGenerator::global()->generate()); }

  Q_SLOT void onActivated(const QDBusMessage& signal) {
    const QList<QVariant> args = signal.arguments();
    if (args.size() < 2) return;
    // The second argument is the identifier given in bind(); signals for other sessions are
    // ignored.
    if (qdbus_cast<QDBusObjectPath>(args[0]) == session_) emit pressed(args[1].toString());
  }

  QDBusConnection bus_;
  QDBusObjectPath session_;
  QList<std::pair<QString, QString>> shortcuts_;
  bool creating_ = false;
};

}  // namespace

// Accepts page 0 and keyboard page 7: 0x70004 has page 7 and usage 0x04, which maps to 30 and so
// to keycode 38.
std::optional<int> x11KeycodeForUsage(qint64 usage) {
  const qint64 page = usage >> 16;
  if (page != 0 && page != 0x7) return std::nullopt;
  const auto it = usageToEvdev().constFind(int(usage & 0xffff));
  if (it == usageToEvdev().cend()) return std::nullopt;
  return *it + 8;
}

std::optional<qint64> usageForX11Keycode(int keycode) {
  const int evdev = keycode - 8;
  // A linear search is enough to invert the table: no code occurs in it twice, so at most one
  // usage fits.
  for (auto it = usageToEvdev().cbegin(); it != usageToEvdev().cend(); ++it)
    if (it.value() == evdev) return qint64(it.key());
  return std::nullopt;
}

// The grabs are made on Qt's connection because the server reports the key presses to the client
// that made the grab, and the native filter sees only that stream.
std::unique_ptr<HotKeyBackend> makeX11HotKeyBackend() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return nullptr;
  xcb_connection_t* connection = x11->connection();
  const xcb_setup_t* setup = xcb_get_setup(connection);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (!screens.rem) return nullptr;
  return std::make_unique<X11Backend>(connection, screens.data->root);
}

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  // The order of the fields is the wire format (a string, then a map) and must match the reading
  // operator.
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

void registerPortalTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    return true;
  }();
  (void)registered;
}

std::unique_ptr<HotKeyBackend> makePortalHotKeyBackend(QDBusConnection bus) {
  return std::make_unique<PortalBackend>(std::move(bus));
}

std::unique_ptr<HotKeyBackend> makeDesktopHotKeyBackend() {
  if (auto x11 = makeX11HotKeyBackend()) return x11;
  return makePortalHotKeyBackend(QDBusConnection::sessionBus());
}

Mode nextHotKeyMode(Mode mode) {
  switch (mode) {
    case Mode::rule: return Mode::global;
    case Mode::global: return Mode::direct;
    case Mode::direct: return Mode::rule;
  }
  return mode;
}

GlobalHotkeys::GlobalHotkeys(std::unique_ptr<HotKeyBackend> backend, std::function<void(HotAction)> runHotAction)
    : backend_(std::move(backend)), run_(std::move(runHotAction)) {
  if (backend_)
    connect(backend_.get(), &HotKeyBackend::pressed, this, [this](const QString& id) {
      // Identifiers are new on each registration, so a late press from a released set matches
      // nothing here.
      for (const auto& [registeredId, binding] : registered_)
        if (registeredId == id && run_) run_(binding.action);
    });
}

void GlobalHotkeys::setBindings(const QList<HotKeyBinding>& bindings) {
  if (last_ && *last_ == bindings) return;
  // Stored before the suspended check, so resume() finds the newest list.
  last_ = bindings;
  // A change while recording is taken when the recording ends.
  if (suspended_) return;
  registerHotKeys(bindings);
}

void GlobalHotkeys::suspend() {
  if (suspended_) return;
  suspended_ = true;
  if (backend_) backend_->releaseAll();
  registered_.clear();
}

void GlobalHotkeys::resume() {
  if (!suspended_) return;
  suspended_ = false;
  if (last_) registerHotKeys(*last_);
}

// Does not look at suspended_ or update last_; setBindings() and resume() take care of those.
// Bindings without a key or modifier are passed over without a conflict, and of two equal
// combinations only the first in the list is tried.
void GlobalHotkeys::registerHotKeys(const QList<HotKeyBinding>& bindings) {
  if (backend_) backend_->releaseAll();
  registered_.clear();
  conflicts_.clear();
  QList<QPair<qint64, OrderedSet<KeyboardModifier>>> seen;
  for (const HotKeyBinding& binding : bindings) {
    if (!binding.key || binding.modifiers.isEmpty()) continue;
    const QPair<qint64, OrderedSet<KeyboardModifier>> combination{*binding.key, binding.modifiers};
    if (seen.contains(combination)) {
      appLog(QStringLiteral("[hotkey] %1 refused: %2 is already bound to another action")
                 .arg(memberName(binding.action), describe(*binding.key, binding.modifiers)),
             LogLevel::warning);
      conflicts_.append({binding, HotKeyGrab::heldElsewhere});
      continue;
    }
    seen << combination;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const HotKeyGrab grab = backend_ ? backend_->grab(id, *binding.key, binding.modifiers) : HotKeyGrab::unsupported;
    if (grab == HotKeyGrab::taken) {
      registered_.append({id, binding});
      continue;
    }
    appLog(QStringLiteral("[hotkey] %1 not registered: %2 %3")
               .arg(memberName(binding.action), describe(*binding.key, binding.modifiers),
                    grab == HotKeyGrab::heldElsewhere ? QStringLiteral("is held by another program")
                                                      : QStringLiteral("cannot be bound on this desktop")),
           LogLevel::warning);
    conflicts_.append({binding, grab});
  }
  // Sent after each run, also with an empty list, so a listener can clear what it showed before.
  emit conflictsChanged(conflicts_);
}

void logHotKeyConflicts(const QList<HotKeyConflict>& conflicts) {
  for (const HotKeyConflict& c : conflicts)
    appLog(QStringLiteral("[hotkey] not registered: %1 (%2)")
               .arg(memberName(c.binding.action), c.reason == HotKeyGrab::unsupported
                                                      ? QStringLiteral("unsupported")
                                                      : QStringLiteral("held elsewhere")),
           LogLevel::warning);
}

}  // namespace quorvex

#include "global_hotkeys.moc"
