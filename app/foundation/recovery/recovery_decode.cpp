#include "foundation/recovery/recovery_decode.h"

#include "foundation/logging/app_log.h"

#include <algorithm>

namespace quorvex::recovery_detail {
namespace {

// Decodes running on this thread. A re-entrancy mark of the call stack, not
// shared state: it is set and cleared around one synchronous read, so it
// needs no context and is safe on worker threads.
thread_local int t_activeDecodes = 0;

QString joinPath(const QString& base, const QString& key) {
  if (base.isEmpty()) return key;
  return base + u'.' + key;
}

QString indexPath(const QString& base, std::size_t index) {
  return base + QStringLiteral("[%1]").arg(index);
}

// One salvage run: the parts the reader still accepts are kept, the parts
// that break it are dropped, smallest first, within the budgets.
class Repairer {
 public:
  Repairer(const QString& basePath, const QSet<QString>& dropWhole,
           const std::function<bool(const Json&)>& probe)
      : basePath_(basePath), dropWhole_(dropWhole), probe_(probe) {}

  // Turns a candidate for the value under work into the whole object.
  using Wrap = std::function<Json(const Json&)>;

  // The root map taken apart, never dropped as a whole.
  Json salvageRoot(const Json& value) { return salvageMap(value, QString(), [](const Json& j) { return j; }, false); }

  int probes() const { return probes_; }
  bool exhausted() const { return probes_ >= kProbeBudget; }
  bool containerLimit() const { return containerLimit_; }
  std::vector<SalvageNote>& notes() { return notes_; }

 private:
  // The value kept (possibly salvaged inside), or none for the drop marker.
  std::optional<Json> salvage(const Json& value, const QString& rel, const Wrap& test, bool sensitive) {
    if (accepts(test(value))) return std::optional<Json>(std::in_place, value);
    if (!exhausted() && !dropWhole_.contains(rel) && (value.is_object() || value.is_array())) {
      const std::size_t before = notes_.size();
      const Json salvaged = value.is_object() ? salvageMap(value, rel, test, sensitive)
                                              : salvageList(value, rel, test, sensitive);
      if (accepts(test(salvaged))) {
        if (!salvaged.empty()) return std::optional<Json>(std::in_place, salvaged);
        if (notes_.size() > before) return std::nullopt;
      }
      notes_.resize(before);
    }
    note(rel, value, sensitive);
    return std::nullopt;
  }

  Json salvageMap(const Json& value, const QString& rel, const Wrap& test, bool sensitive) {
    Json kept = Json::object();
    std::vector<std::pair<std::string, const Json*>> entries;
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
    const std::size_t first = std::min<std::size_t>(entries.size(), kFirstPass);
    for (std::size_t i = 0; i < first; ++i) {
      const std::string& key = entries[i].first;
      const QString qkey = QString::fromStdString(key);
      auto withChild = [&](const Json& child) {
        Json candidate = kept;
        candidate[key] = child;
        return test(candidate);
      };
      const bool childSensitive = sensitive || isSensitiveKey(qkey);
      if (auto outcome = salvage(*entries[i].second, childRel(rel, qkey), withChild, childSensitive))
        kept[key] = *outcome;
    }
    if (entries.size() <= kFirstPass) return kept;
    containerLimit_ = true;
    Json all = kept;
    for (std::size_t i = first; i < entries.size(); ++i) all[entries[i].first] = *entries[i].second;
    if (accepts(test(all))) return all;
    int budget = kSplitBudget;
    auto addRange = [&](Json& into, std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) into[entries[i].first] = *entries[i].second;
    };
    auto dropOne = [&](std::size_t i) {
      const QString qkey = QString::fromStdString(entries[i].first);
      note(childRel(rel, qkey), *entries[i].second, sensitive || isSensitiveKey(qkey));
    };
    bisect(kept, first, entries.size(), true, budget, test, addRange, dropOne);
    return kept;
  }

  Json salvageList(const Json& value, const QString& rel, const Wrap& test, bool sensitive) {
    Json kept = Json::array();
    const std::size_t first = std::min<std::size_t>(value.size(), kFirstPass);
    for (std::size_t i = 0; i < first; ++i) {
      Json candidate = kept;
      candidate.push_back(value[i]);
      if (accepts(test(candidate)))
        kept = std::move(candidate);
      else
        note(indexPath(rel, i), value[i], sensitive);
    }
    if (value.size() <= kFirstPass) return kept;
    containerLimit_ = true;
    Json all = kept;
    for (std::size_t i = first; i < value.size(); ++i) all.push_back(value[i]);
    if (accepts(test(all))) return all;
    int budget = kSplitBudget;
    auto addRange = [&](Json& into, std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) into.push_back(value[i]);
    };
    auto dropOne = [&](std::size_t i) { note(indexPath(rel, i), value[i], sensitive); };
    bisect(kept, first, value.size(), true, budget, test, addRange, dropOne);
    return kept;
  }

  // Adds to `kept` the parts of [lo, hi) the reader accepts; a range it
  // refuses is split in halves while the split budget lasts.
  template <class Add, class Drop>
  void bisect(Json& kept, std::size_t lo, std::size_t hi, bool firstCall, int& budget, const Wrap& test,
              const Add& addRange, const Drop& dropOne) {
    if (lo >= hi) return;
    if (!firstCall && budget >= 1) {
      --budget;
      Json candidate = kept;
      addRange(candidate, lo, hi);
      if (accepts(test(candidate))) {
        kept = std::move(candidate);
        return;
      }
    }
    if (hi - lo == 1 || budget == 0) {
      for (std::size_t i = lo; i < hi; ++i) dropOne(i);
      return;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    bisect(kept, lo, mid, false, budget, test, addRange, dropOne);
    bisect(kept, mid, hi, false, budget, test, addRange, dropOne);
  }

  static QString childRel(const QString& rel, const QString& key) { return rel.isEmpty() ? key : rel + u'.' + key; }

  void note(const QString& rel, const Json& value, bool sensitive) {
    notes_.push_back(SalvageNote{joinPath(basePath_, rel), value, sensitive});
  }

  bool accepts(const Json& candidate) {
    ++probes_;
    return probe_(candidate);
  }

  QString basePath_;
  const QSet<QString>& dropWhole_;
  const std::function<bool(const Json&)>& probe_;
  std::vector<SalvageNote> notes_;
  int probes_ = 0;
  bool containerLimit_ = false;
};

}  // namespace

Repair repairObject(const Json& object, const QString& basePath, const QSet<QString>& dropWhole,
                    const std::function<bool(const Json&)>& probe) {
  Repairer repairer(basePath, dropWhole, probe);
  Repair result;
  result.object = object.is_object() ? repairer.salvageRoot(object) : object;
  result.probes = repairer.probes();
  result.budgetExhausted = repairer.exhausted();
  result.containerLimit = repairer.containerLimit();
  result.notes = std::move(repairer.notes());
  for (const SalvageNote& n : result.notes) result.dropped.push_back(n.path);
  return result;
}

ActiveDecode::ActiveDecode() : nested_(t_activeDecodes > 0), marked_(true) {
  ++t_activeDecodes;
}

ActiveDecode::~ActiveDecode() {
  if (marked_) --t_activeDecodes;
}

void summariseSalvage(const QString& basePath, const Repair& repair, const std::exception_ptr& strictError,
                      const Json& raw) {
  QString summary = QStringLiteral("path=%1 probes=%2 dropped=%3 error=%4 %5")
                        .arg(basePath, QString::number(repair.probes), QString::number(repair.notes.size()),
                             describeErrorForRecovery(strictError, raw),
                             repair.probes < kProbeBudget ? QStringLiteral("budget-ok")
                                                          : QStringLiteral("budget-exhausted"));
  if (repair.containerLimit) summary += QStringLiteral(" container-limit");
  logSettingsRecoveryOnce(basePath + QStringLiteral("#summary"), raw, summary);
  const int shown = std::min<int>(int(repair.notes.size()), kNotesLogged);
  for (int i = 0; i < shown; ++i) {
    const SalvageNote& note = repair.notes[std::size_t(i)];
    const QString what = note.sensitive ? QStringLiteral("type=") + describeJsonKind(note.value)
                                        : summariseValueForLog(note.value);
    logSettingsRecoveryOnce(note.path, note.value, QStringLiteral("discarded path=%1 %2").arg(note.path, what));
  }
  if (int(repair.notes.size()) > kNotesLogged)
    logSettingsRecoveryOnce(basePath + QStringLiteral("#overflow"), raw,
                            QStringLiteral("path=%1 additional-discarded=%2")
                                .arg(basePath)
                                .arg(repair.notes.size() - kNotesLogged));
}

void logSalvageFailed(const QString& basePath, const std::exception_ptr& error, const std::exception_ptr& strictError,
                      const Json& raw) {
  logSettingsRecoveryOnce(basePath + QStringLiteral("#failure"), raw,
                          QStringLiteral("salvage failed path=%1 error=%2; strict=%3")
                              .arg(basePath, describeErrorForRecovery(error, raw),
                                   describeErrorForRecovery(strictError, raw)));
}

}  // namespace quorvex::recovery_detail
