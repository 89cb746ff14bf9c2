/*
 * Turns a method name and its JSON arguments into one typed callback on the registered listeners.
 * The handler copies the listener list, matches the name, decodes the arguments through the small
 * helpers and calls the listeners in the order they were added. A missing or wrongly typed field
 * becomes an empty string, zero or nothing, while event text that is not JSON throws before a
 * listener has heard of it. Listeners are kept as bare pointers that the channel does not own, so
 * one must be removed before it is destroyed.
 */
#include "core/core_service_channel.h"

#include <cmath>

namespace quorvex {

namespace {

QString textOf(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get_ref<const std::string&>())
                           : QString();
}

QString textAt(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? QString() : textOf(*it);
}

// 1500.9 gives 1500 and -1.9 gives -1; text, booleans and null give nothing.
std::optional<qint64> wholeNumber(const Json& value) {
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Beyond the range of a 64-bit count it is no time at all.
    if (std::isfinite(number) && std::fabs(number) < 9.2e18)
      return static_cast<qint64>(std::trunc(number));
  }
  return std::nullopt;
}

}  // namespace

std::optional<QDateTime> serviceRunStart(const Json& value) {
  const auto ms = wholeNumber(value);
  // A fraction such as 0.4 has been cut to 0 by now, so it counts as no start too.
  if (!ms || *ms == 0) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*ms, Qt::LocalTime);
}

void CoreServiceChannel::addListener(CoreServiceListener* listener) {
  if (listener && !listeners_.contains(listener)) listeners_.push_back(listener);
}

void CoreServiceChannel::removeListener(CoreServiceListener* listener) {
  listeners_.removeAll(listener);
}

bool CoreServiceChannel::handle(const QString& method, const Json& arguments) {
  // A listener that adds or removes listeners changes the next delivery,
  // not this one.
  const QList<CoreServiceListener*> listeners = listeners_;
  if (method == QLatin1String("event")) {
    const std::string text = textOf(arguments).toStdString();
    Json decoded = Json::parse(text, nullptr, false);
    // Parsing runs without exceptions and marks bad text as discarded. Arguments that are no
    // string arrive as empty text, which is not JSON either, so they end here as well.
    if (decoded.is_discarded())
      throw JsonReadError({}, QStringLiteral("a core service event is not JSON"));
    const CoreResult result = CoreResult::fromJson(std::move(decoded));
    const CoreEvent event = CoreEvent::fromJson(result.data);
    for (auto* listener : listeners) listener->onEvent(event);
    return true;
  }
  if (method == QLatin1String("crash")) {
    const QString message = textOf(arguments);
    for (auto* listener : listeners) listener->onCrash(message);
    return true;
  }
  const bool isMap = arguments.is_object();
  if (method == QLatin1String("runState")) {
    const QString state = isMap ? textAt(arguments, "state") : QString();
    std::optional<QDateTime> runStart;
    if (isMap)
      if (const auto it = arguments.find("runTime"); it != arguments.end())
        runStart = serviceRunStart(*it);
    for (auto* listener : listeners) listener->onRunState(state, runStart);
    return true;
  }
  if (method == QLatin1String("nativeReadyStage")) {
    const QString stage = isMap ? textAt(arguments, "stage") : QString();
    qint64 timestamp = 0;
    if (isMap)
      if (const auto it = arguments.find("timestamp"); it != arguments.end())
        timestamp = wholeNumber(*it).value_or(0);
    for (auto* listener : listeners) listener->onNativeReadyStage(stage, timestamp);
    return true;
  }
  if (method == QLatin1String("vpnStartDiag")) {
    const QString stage = isMap ? textAt(arguments, "stage") : QString();
    Json detail = Json::object();
    if (isMap)
      if (const auto it = arguments.find("detail"); it != arguments.end() && it->is_object())
        detail = *it;
    for (auto* listener : listeners) listener->onVpnStartDiag(stage, detail);
    return true;
  }
  return false;
}

}  // namespace quorvex
