#pragma once
// Named entries kept in the order of their places: an enumeration gives a
// moment's or a screen's own order, each subsystem adds its entry at its
// place, and several at one place keep the order they were added in. The
// registries of steps and views (sign-out, session start, resume, answer
// meta, the account's refresh legs and teardown places, a shared screen's
// contributions) hold theirs in one.
//
//   PlacedList<SignOutStep, std::function<void()>> steps;
//   steps.add(SignOutStep::heartbeat, "heartbeat.stop", [&] { beat.stop(); });
//   for (const auto& e : steps.entries()) e.value();
#include <QString>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/json/enum_desc.h"

namespace quorvex {

template <typename Place, typename T>
class PlacedList {
 public:
  struct Entry {
    Place place;
    QString name;
    T value;
  };

  void add(Place place, QString name, T value) {
    auto at = std::upper_bound(entries_.begin(), entries_.end(), place,
                               [](Place p, const Entry& e) { return p < e.place; });
    entries_.insert(at, Entry{place, std::move(name), std::move(value)});
  }

  // The names in their order.
  QStringList names() const {
    QStringList out;
    for (const Entry& e : entries_) out << e.name;
    return out;
  }
  bool has(Place place) const {
    return std::any_of(entries_.begin(), entries_.end(), [place](const Entry& e) { return e.place == place; });
  }
  const std::vector<Entry>& entries() const { return entries_; }
  // The entries at `place` with their names, in the order added; a copy, so
  // a step may add steps while they run.
  std::vector<std::pair<QString, T>> at(Place place) const {
    std::vector<std::pair<QString, T>> out;
    for (const Entry& e : entries_)
      if (e.place == place) out.emplace_back(e.name, e.value);
    return out;
  }
  // The places nobody took, by name (for an enumeration declared with
  // QV_ENUM): the port audit lists them as unset.
  QStringList placesNotTaken() const {
    QStringList out;
    for (int i = 0; i < static_cast<int>(enumCount<Place>); ++i)
      if (!has(static_cast<Place>(i))) out << memberName(static_cast<Place>(i));
    return out;
  }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quorvex
