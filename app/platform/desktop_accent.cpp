/*
 * Asks the desktop portal over D-Bus for one setting and turns the reply into a colour or none.
 * readDesktopAccentColor sends its calls through ask, which makes a D-Bus reply awaitable, and
 * hands the value that came back to accentColorFromPortalValue for unwrapping and checking. A
 * D-Bus error, a timeout or a value of another shape ends as none with a log line.
 */
#include "platform/desktop_accent.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>

#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("accent-color");

struct Answer {
  bool ok = false;
  QString error;
  QVariant value;
};

QCoro::Task<Answer> ask(QDBusConnection bus, QString method, std::chrono::milliseconds timeout) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call << kNamespace << kKey;
  Completer<Answer> done;
  SharedTask<Answer> answer = done.task();
  // The watcher has no parent and deletes itself once finished; the timeout makes it finish even
  // when the portal stays silent.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(timeout.count())));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* w) mutable {
    const QDBusMessage reply = w->reply();
    Answer a;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      a.ok = true;
      a.value = reply.arguments().constFirst();
    } else {
      // A reply without arguments lands here too, with an empty error name that the caller logs as
      // "no answer".
      a.error = reply.errorName();
    }
    done.complete(std::move(a));
    w->deleteLater();
  });
  co_return co_await answer;
}

}  // namespace

std::optional<QColor> accentColorFromPortalValue(const QVariant& value) {
  QVariant inner = value;
  // Each variant layer unwrapped: ReadOne answers one, Read two.
  for (int depth = 0; depth < 3 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
    inner = qvariant_cast<QDBusVariant>(inner).variant();
  if (inner.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
  // Must stay const: on a non-const QDBusArgument, beginStructure picks the overload that writes a
  // structure instead of reading one.
  const QDBusArgument argument = qvariant_cast<QDBusArgument>(inner);
  if (argument.currentType() != QDBusArgument::StructureType || argument.currentSignature() != QLatin1String("(ddd)"))
    return std::nullopt;
  // Starting out of range makes a component that was not read fail the check below. (0.2, 0.4,
  // 1.0) gives a colour, (0.2, 0.4, 1.5) gives none.
  double r = -1, g = -1, b = -1;
  argument.beginStructure();
  argument >> r >> g >> b;
  argument.endStructure();
  const auto inRange = [](double c) { return c >= 0.0 && c <= 1.0; };
  if (!inRange(r) || !inRange(g) || !inRange(b)) return std::nullopt;
  return QColor::fromRgbF(float(r), float(g), float(b));
}

QCoro::Task<std::optional<QColor>> readDesktopAccentColor(QDBusConnection bus, std::chrono::milliseconds timeout) {
  if (!bus.isConnected()) co_return std::nullopt;
  Answer answer = co_await ask(bus, QStringLiteral("ReadOne"), timeout);
  // Only an unknown method earns a second call; a timeout does not. Each call has the full
  // timeout, so with the default 500 ms the two together take about one second at worst.
  if (!answer.ok && answer.error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
    answer = co_await ask(bus, QStringLiteral("Read"), timeout);
  if (!answer.ok) {
    appLog(QStringLiteral("[accent] no accent colour from the desktop portal (%1): the default seed stays")
               .arg(answer.error.isEmpty() ? QStringLiteral("no answer") : answer.error));
    co_return std::nullopt;
  }
  const std::optional<QColor> colour = accentColorFromPortalValue(answer.value);
  if (!colour) appLog(QStringLiteral("[accent] the desktop portal reports no accent colour: the default seed stays"));
  co_return colour;
}

}  // namespace quorvex
