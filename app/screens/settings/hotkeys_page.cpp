#include "screens/settings/hotkeys_page.h"

#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/settings/settings_list.h"
#include "shell/desktop/global_hotkeys.h"
#include "state/state_container.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
      return true;
    default:
      return false;
  }
}

QString usageName(qint64 usage) {
  if (usage >= 0x04 && usage <= 0x1d) return QString(QChar(char16_t(u'A' + (usage - 0x04))));
  if (usage >= 0x1e && usage <= 0x26) return QString::number(usage - 0x1e + 1);
  if (usage == 0x27) return QStringLiteral("0");
  if (usage >= 0x3a && usage <= 0x45) return QStringLiteral("F") + QString::number(usage - 0x3a + 1);
  if (usage == 0x2c) return QStringLiteral("Space");
  return QStringLiteral("0x%1").arg(usage, 0, 16);
}

QString actionTitle(HotAction action) {
  switch (action) {
    case HotAction::start: return localizedMessage("Start or stop", "hotkeyStart");
    case HotAction::view: return localizedMessage("Show or hide the window", "hotkeyView");
    case HotAction::mode: return localizedMessage("Switch the outbound mode", "hotkeyMode");
    case HotAction::proxy: return localizedMessage("System proxy on or off", "hotkeyProxy");
    case HotAction::tun: return localizedMessage("TUN on or off", "hotkeyTun");
  }
  return memberName(action);
}

}  // namespace

HotkeyCapture captureHotkey(HotAction action, int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode,
                            const QList<HotKeyBinding>& stored) {
  HotkeyCapture out;
  if (qtKey == Qt::Key_Escape && modifiers == Qt::NoModifier) {
    out.kind = HotkeyCapture::Kind::cancelled;
    return out;
  }
  if (isModifierKey(qtKey)) return out;
  OrderedSet<KeyboardModifier> held;
  if (modifiers & Qt::ControlModifier) held.insert(KeyboardModifier::control);
  if (modifiers & Qt::AltModifier) held.insert(KeyboardModifier::alt);
  if (modifiers & Qt::MetaModifier) held.insert(KeyboardModifier::meta);
  const bool strong = !held.isEmpty();
  if (modifiers & Qt::ShiftModifier) held.insert(KeyboardModifier::shift);
  out.kind = HotkeyCapture::Kind::refused;
  if (!strong) {
    out.message = localizedMessage("Hold Ctrl, Alt or Meta with the key", "hotkeyNeedsModifier");
    return out;
  }
  const std::optional<qint64> usage = usageForX11Keycode(int(nativeScanCode));
  if (!usage) {
    out.message = localizedMessage("This key cannot be used for a hotkey", "hotkeyNoCode");
    return out;
  }
  for (const HotKeyBinding& other : stored) {
    if (other.action == action || !other.key) continue;
    if (*other.key == *usage && other.modifiers == held) {
      out.message = localizedMessage(QStringLiteral("Already used by \"{x}\""), QStringLiteral("hotkeyTakenBy"),
                                     {actionTitle(other.action)});
      return out;
    }
  }
  out.kind = HotkeyCapture::Kind::recorded;
  out.binding = HotKeyBinding{action, *usage, held};
  return out;
}

QString hotkeyText(const HotKeyBinding& binding) {
  if (!binding.key) return QStringLiteral("—");
  QStringList parts;
  if (binding.modifiers.contains(KeyboardModifier::control)) parts << QStringLiteral("Ctrl");
  if (binding.modifiers.contains(KeyboardModifier::alt)) parts << QStringLiteral("Alt");
  if (binding.modifiers.contains(KeyboardModifier::meta)) parts << QStringLiteral("Meta");
  if (binding.modifiers.contains(KeyboardModifier::shift)) parts << QStringLiteral("Shift");
  parts << usageName(*binding.key & 0xffff);
  return parts.join(QLatin1Char('+'));
}

HotKeyRecordDialog::HotKeyRecordDialog(DialogRoute& route, HotAction action, QList<HotKeyBinding> stored)
    : DialogCard(actionTitle(action), plainLabel()), route_(&route), action_(action), stored_(std::move(stored)) {
  text_ = static_cast<QLabel*>(content());
  text_->setObjectName(QStringLiteral("hotkeyRecorderText"));
  text_->setWordWrap(true);
  text_->setMinimumWidth(300);
  text_->setText(localizedMessage("Press the new combination; Esc cancels", "hotkeyPressKeys"));
  setFocusPolicy(Qt::StrongFocus);
  QPointer<DialogRoute> r(&route);
  addAction(localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")), [r] {
    if (r) r->close(std::nullopt);
  })->setFocusPolicy(Qt::NoFocus);
}

QString HotKeyRecordDialog::message() const { return text_->text(); }

void HotKeyRecordDialog::press(QKeyEvent* event) {
  const HotkeyCapture capture =
      captureHotkey(action_, event->key(), event->modifiers(), event->nativeScanCode(), stored_);
  switch (capture.kind) {
    case HotkeyCapture::Kind::waiting: return;
    case HotkeyCapture::Kind::cancelled:
      if (route_) route_->close(std::nullopt);
      return;
    case HotkeyCapture::Kind::refused: text_->setText(capture.message); return;
    case HotkeyCapture::Kind::recorded:
      if (route_) route_->close(QString::fromStdString(capture.binding->toJson().dump()));
      return;
  }
}

void HotKeyRecordDialog::keyPressEvent(QKeyEvent* event) {
  press(event);
  event->accept();
}

void HotKeyRecordDialog::showEvent(QShowEvent* event) {
  DialogCard::showEvent(event);
  setFocus();
}

HotkeysPage::HotkeysPage(StateContainer& state, GlobalHotkeys* hotkeys, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Hotkey Management"), QStringLiteral("hotkeyManagement")),
                   new QWidget, parent),
      state_(state),
      hotkeys_(hotkeys) {
  setObjectName(QStringLiteral("hotkeysPage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  QPointer<HotkeysPage> self(this);
  watch_ = state_.hotKeyActionsProvider.listen([self](const auto&, const auto&) {
    if (self) self->rebuild();
  });
  rebuild();
}

HotkeysPage::~HotkeysPage() = default;

void HotkeysPage::rebuild() {
  clearLayout(body()->layout());
  const QList<HotKeyBinding> stored = state_.hotKeyActionsProvider.value();
  // The bindings another program holds.
  QList<HotKeyBinding> held;
  if (hotkeys_)
    for (const HotKeyConflict& conflict : hotkeys_->conflicts()) held << conflict.binding;
  QList<QWidget*> rows;
  QPointer<HotkeysPage> self(this);
  for (HotAction action : enumMembers<HotAction>()) {
    HotKeyBinding binding{action, std::nullopt, {}};
    for (const HotKeyBinding& b : stored)
      if (b.action == action) binding = b;
    QString subtitle = hotkeyText(binding);
    if (binding.key && held.contains(binding))
      subtitle += QStringLiteral(" · ") + localizedMessage("Held by another program", "hotkeyHeldElsewhere");
    ListItem* row = entryRow(actionTitle(action), subtitle, std::nullopt, [self, action] { record(self, action); });
    row->setObjectName(QStringLiteral("hotkey-") + memberName(action));
    rows << row;
  }
  static_cast<QVBoxLayout*>(body()->layout())
      ->addWidget(settingsList(QStringLiteral("hotkeys-list"), {settingsSection(std::nullopt, rows, true)}));
}

QCoro::Task<> HotkeysPage::record(QPointer<HotkeysPage> self, HotAction action) {
  if (!self) co_return;
  const QList<HotKeyBinding> stored = self->state_.hotKeyActionsProvider.value();
  if (self->hotkeys_) self->hotkeys_->suspend();
  std::function<QWidget*(DialogRoute&)> build = [action, stored](DialogRoute& route) -> QWidget* {
    return new HotKeyRecordDialog(route, action, stored);
  };
  // The hotkeys come back however the recording ends.
  struct Resume {
    QPointer<GlobalHotkeys> hotkeys;
    ~Resume() {
      if (hotkeys) hotkeys->resume();
    }
  } resume{self->hotkeys_};
  auto shown = showAppDialogRoute(std::move(build), self.data());
  const std::optional<QVariant> answer = co_await std::move(shown);
  if (answer && answer->isValid() && self) {
    const HotKeyBinding binding = HotKeyBinding::fromJson(Json::parse(answer->toString().toStdString()));
    QList<HotKeyBinding> next = self->state_.hotKeyActionsProvider.value();
    bool replaced = false;
    for (HotKeyBinding& b : next)
      if (b.action == binding.action) {
        b = binding;
        replaced = true;
      }
    if (!replaced) next << binding;
    self->state_.hotKeyActionsProvider.set(next);
  }
}

}  // namespace quorvex
