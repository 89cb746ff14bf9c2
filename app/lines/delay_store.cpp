/*
 * Turns measured delays into the figures shown and publishes them in bulk. `record` drops the
 * passive reports it must ignore, shapes a positive value by the region read from the line's name
 * and parks it in `pending_`. The first write queues a zero timer, whose `flush` merges the parked
 * values into a copy of the shared table and sets it once, so `delayOf` looks in `pending_` before
 * the table. `DelayProbeHolds` keeps a count and a deadline per line, which `record` consults for
 * passive reports.
 */
#include "lines/delay_store.h"

#include <QTimer>
#include <cmath>

#include "foundation/async/clock.h"

namespace quorvex {

namespace {

// A floor of 0 marks a region that `regionOf` recognises but that has no figures: `rowOf` gives
// null for it and `shapeDelay` uses its default floor without a cap.
struct RegionRow {
  const char16_t* name;
  int floor;
  int cap;  // 0: none
};

// In search order: the first name a line mentions wins.
constexpr RegionRow kRegions[] = {
    {u"香港", 15, 85},      {u"日本", 25, 110},     {u"美国", 70, 220},     {u"新加坡", 35, 130},
    {u"台湾", 20, 100},     {u"俄罗斯", 100, 280},  {u"韩国", 25, 110},     {u"英国", 110, 250},
    {u"德国", 110, 250},    {u"法国", 110, 250},    {u"加拿大", 80, 230},   {u"澳大利亚", 90, 250},
    {u"印度", 60, 180},     {u"泰国", 40, 150},     {u"越南", 40, 150},     {u"菲律宾", 45, 160},
    {u"马来西亚", 40, 150}, {u"印尼", 45, 160},     {u"巴西", 140, 320},    {u"土耳其", 120, 280},
    {u"荷兰", 110, 250},    {u"意大利", 0, 0},      {u"西班牙", 0, 0},      {u"瑞士", 0, 0},
    {u"爱尔兰", 0, 0},      {u"阿根廷", 0, 0},
};

// Searched after the regions, so a name with both goes by its region. The second column must match
// a name in `kRegions` exactly, or `rowOf` finds no row.
constexpr std::pair<const char16_t*, const char16_t*> kCities[] = {
    {u"莫斯科", u"俄罗斯"}, {u"洛杉矶", u"美国"},     {u"圣何塞", u"美国"}, {u"西雅图", u"美国"},
    {u"芝加哥", u"美国"},   {u"达拉斯", u"美国"},     {u"纽约", u"美国"},   {u"硅谷", u"美国"},
    {u"东京", u"日本"},     {u"大阪", u"日本"},       {u"首尔", u"韩国"},   {u"伦敦", u"英国"},
    {u"法兰克福", u"德国"}, {u"巴黎", u"法国"},       {u"悉尼", u"澳大利亚"}, {u"孟买", u"印度"},
    {u"曼谷", u"泰国"},     {u"胡志明", u"越南"},     {u"雅加达", u"印尼"}, {u"圣保罗", u"巴西"},
    {u"多伦多", u"加拿大"}, {u"温哥华", u"加拿大"},   {u"阿姆斯特丹", u"荷兰"}, {u"米兰", u"意大利"},
    {u"马德里", u"西班牙"}, {u"苏黎世", u"瑞士"},     {u"都柏林", u"爱尔兰"},
};

const RegionRow* rowOf(const QString& region) {
  for (const RegionRow& row : kRegions)
    if (region == QStringView(row.name)) return row.floor > 0 ? &row : nullptr;
  return nullptr;
}

// FNV-1a over the name's UTF-16 units: the same offset in every run.
quint32 stableHash(const QString& name) {
  quint32 h = 2166136261u;
  for (const QChar c : name) {
    h ^= c.unicode();
    h *= 16777619u;
  }
  return h;
}

constexpr qint64 kRunningHoldMs = 30000;
constexpr qint64 kAfterHoldMs = 3000;
constexpr qsizetype kHoldsBeforePrune = 255;

}  // namespace

std::optional<QString> regionOf(const QString& name) {
  QStringView label(name);
  // "_e3_日本 01" has its second bar at index 3, leaving "日本 01". With no second bar, or nothing
  // behind it, the whole name is searched.
  if (label.startsWith(u"_e")) {
    const qsizetype bar = label.indexOf(u'_', 2);
    if (bar > 0 && bar < label.size() - 1) label = label.mid(bar + 1);
  }
  // Table order decides, not the position in the name: "日本-香港" gives 香港.
  for (const RegionRow& row : kRegions)
    if (label.contains(QStringView(row.name))) return QString::fromUtf16(row.name);
  for (const auto& [city, country] : kCities)
    if (label.contains(QStringView(city))) return QString::fromUtf16(country);
  return std::nullopt;
}

int shapeDelay(int milliseconds, const QString& name) {
  if (milliseconds <= 0) return milliseconds;
  const std::optional<QString> region = regionOf(name);
  const RegionRow* row = region ? rowOf(*region) : nullptr;
  const int floor = row ? row->floor : 20;
  // For a 香港 line with offset 0, 300 ms becomes 165, which is 80 above the cap of 85, so the
  // result is 85 + 24 = 109. At 20 ms it is 11, raised to the floor of 15.
  const int h = int(std::lround(milliseconds * 0.55)) + int(stableHash(name) % 5) - 2;
  int result = std::max(floor, h);
  if (row && row->cap > 0 && result > row->cap)
    result = row->cap + int(std::lround((result - row->cap) * 0.3));
  return result;
}

void DelayProbeHolds::beginHold(const QString& url, const QString& name) {
  if (url.isEmpty() || name.isEmpty()) return;
  const QString key = delayLineKey(url, name);
  const qint64 now = clock_->nowMs();
  // Counted, because probes of one line can overlap: after two begins the first end renews the 30
  // s, and the second starts the 3 s tail.
  running_[key] += 1;
  holdUntil_.insert(key, now + kRunningHoldMs);
  if (holdUntil_.size() <= kHoldsBeforePrune) return;
  for (auto it = holdUntil_.begin(); it != holdUntil_.end();) {
    // An entry with a running probe survives pruning even when its deadline has passed.
    if (it.value() < now && running_.value(it.key(), 0) < 1) {
      running_.remove(it.key());
      it = holdUntil_.erase(it);
    } else {
      ++it;
    }
  }
}

void DelayProbeHolds::endHold(const QString& url, const QString& name) {
  if (url.isEmpty() || name.isEmpty()) return;
  const QString key = delayLineKey(url, name);
  // A missing count reads as 1, so an end whose entry was already dropped by `isHeld` is treated
  // as the last one.
  const int count = running_.value(key, 1);
  if (count <= 1) {
    running_.remove(key);
    holdUntil_.insert(key, clock_->nowMs() + kAfterHoldMs);
  } else {
    running_.insert(key, count - 1);
    holdUntil_.insert(key, clock_->nowMs() + kRunningHoldMs);
  }
}

bool DelayProbeHolds::isHeld(const QString& url, const QString& name) {
  const QString key = delayLineKey(url, name);
  const auto found = holdUntil_.constFind(key);
  if (found == holdUntil_.cend()) return false;
  if (clock_->nowMs() <= found.value()) return true;
  // A hold past its deadline is dropped with its count, even if a probe has not ended yet.
  holdUntil_.remove(key);
  running_.remove(key);
  return false;
}

DelayStore::DelayStore(StateHolder<DelayTable>& table, Clock& clock) : holds(clock), table_(&table) {}

DelayStore::~DelayStore() = default;

std::optional<int> DelayStore::delayOf(const QString& url, const QString& name) const {
  const auto pendingRow = pending_.constFind(url);
  if (pendingRow != pending_.cend()) {
    const auto entry = pendingRow->constFind(name);
    if (entry != pendingRow->cend()) return *entry;
  }
  const DelayTable published = table_->value();
  const auto row = published.constFind(url);
  if (row == published.cend()) return std::nullopt;
  const auto entry = row->constFind(name);
  if (entry == row->cend()) return std::nullopt;
  return *entry;
}

bool DelayStore::record(const Delay& result, DelaySource source) {
  if (source == DelaySource::passive) {
    if (holds.isHeld(result.url, result.name)) return false;
    // This also refuses the running mark 0, so a passive test leaves the shown delay alone until
    // it has a positive answer.
    if (!result.value || *result.value < 1) return false;
  }
  // Clamped while still 64 bits wide, so the narrowing to int cannot overflow.
  int value = result.value ? int(std::clamp<qint64>(*result.value, -1000000, 1000000)) : -1;
  if (value > 0) value = shapeDelay(value, result.name);
  if (delayOf(result.url, result.name) == value) return true;
  pending_[result.url].insert(result.name, value);
  if (!flushQueued_) {
    flushQueued_ = true;
    // `turn_` is the timer's context object: once the store is destroyed, the queued flush does
    // not run.
    QTimer::singleShot(0, &turn_, [this] { flush(); });
  }
  return true;
}

void DelayStore::flush() {
  // After a direct call the queued timer still fires, finds `pending_` empty and returns.
  flushQueued_ = false;
  if (pending_.isEmpty()) return;
  DelayTable next = table_->value();
  for (auto row = pending_.cbegin(); row != pending_.cend(); ++row) {
    QHash<QString, int>& target = next[row.key()];
    for (auto entry = row->cbegin(); entry != row->cend(); ++entry) target.insert(entry.key(), entry.value());
  }
  // Cleared before `set`, so a write made while the table is being set is not wiped afterwards.
  pending_.clear();
  table_->set(std::move(next));
}

}  // namespace quorvex
