#pragma once
// The steps the subsystems above the account add at the places of one of
// its moments: kept in the order of the places (an enumeration of the
// moment's own order), several at one place in the order added, each with
// a name. The moment reads a place's steps when it reaches it.
//
//   PlacedSteps<TeardownStep, std::function<QCoro::Task<>()>> steps;
//   steps.add(TeardownStep::supportChat, "reset-cs-session", [] { ... });
//   for (const auto& [name, step] : steps.at(TeardownStep::supportChat)) ...
#include <QString>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/json/enum_desc.h"

namespace quorvex {

template <class Place, class Step>
class PlacedSteps {
 public:
  void add(Place place, QString name, Step step) {
    auto at = std::upper_bound(entries_.begin(), entries_.end(), place,
                               [](Place p, const Entry& e) { return p < e.place; });
    entries_.insert(at, Entry{place, std::move(name), std::move(step)});
  }
  // The steps' names in the order they run.
  QStringList steps() const {
    QStringList out;
    for (const Entry& e : entries_) out << e.name;
    return out;
  }
  bool taken(Place place) const {
    return std::any_of(entries_.begin(), entries_.end(), [place](const Entry& e) { return e.place == place; });
  }
  // The places nobody took, by name: the port audit lists them as unset.
  QStringList placesNotTaken() const {
    QStringList out;
    for (int i = 0; i < static_cast<int>(enumCount<Place>); ++i)
      if (!taken(static_cast<Place>(i))) out << memberName(static_cast<Place>(i));
    return out;
  }
  // The steps at `place` with their names, in the order added; a copy, so a
  // step may add steps while they run.
  std::vector<std::pair<QString, Step>> at(Place place) const {
    std::vector<std::pair<QString, Step>> out;
    for (const Entry& e : entries_)
      if (e.place == place) out.emplace_back(e.name, e.step);
    return out;
  }

 private:
  struct Entry {
    Place place;
    QString name;
    Step step;
  };
  std::vector<Entry> entries_;
};

}  // namespace quorvex
