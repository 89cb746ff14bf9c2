#include "foundation/recovery/recovery_decode.h"

#include "foundation/logging/app_log.h"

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

class Repairer {
 public:
  Repairer(const QString& basePath, const QSet<QString>& dropWhole,
           const std::function<bool(const Json&)>& probe)
      : basePath_(basePath), dropWhole_(dropWhole), probe_(probe) {}

  using Wrap = std::function<Json(const Json&)>;

  // Repairs the container `value` found at `rel` (relative to the base).
  // `wrap` turns a candidate for this value into the whole object to probe.
  Json repair(const Json& value, const QString& rel, const Wrap& wrap, QStringList& dropped) {
    if (value.is_object()) {
      Json kept = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const QString childRel = rel.isEmpty() ? key : rel + u'.' + key;
        auto withChild = [&](const Json& child) {
          Json candidate = kept;
          candidate[it.key()] = child;
          return candidate;
        };
        if (accepts(wrap(withChild(it.value())))) {
          kept = withChild(it.value());
          continue;
        }
        if (auto repaired = repairChild(
                it.value(), childRel, [&](const Json& inner) { return wrap(withChild(inner)); },
                dropped)) {
          kept = withChild(*repaired);
          continue;
        }
        dropped.push_back(joinPath(basePath_, childRel));
      }
      return kept;
    }
    if (value.is_array()) {
      Json kept = Json::array();
      for (std::size_t i = 0; i < value.size(); ++i) {
        const QString childRel = indexPath(rel, i);
        auto withChild = [&](const Json& child) {
          Json candidate = kept;
          candidate.push_back(child);
          return candidate;
        };
        if (accepts(wrap(withChild(value[i])))) {
          kept = withChild(value[i]);
          continue;
        }
        if (auto repaired = repairChild(
                value[i], childRel, [&](const Json& inner) { return wrap(withChild(inner)); },
                dropped)) {
          kept = withChild(*repaired);
          continue;
        }
        dropped.push_back(joinPath(basePath_, childRel));
      }
      return kept;
    }
    return value;
  }

  int probes() const { return probes_; }
  bool exhausted() const { return probes_ >= kProbeBudget; }

 private:
  // The repaired child when repairing inside it makes the reader accept it.
  std::optional<Json> repairChild(const Json& child, const QString& rel, const Wrap& wrap,
                                  QStringList& dropped) {
    if (!(child.is_object() || child.is_array()) || dropWhole_.contains(rel) || exhausted())
      return std::nullopt;
    QStringList inner;
    Json repaired = repair(child, rel, wrap, inner);
    if (!accepts(wrap(repaired))) return std::nullopt;
    dropped.append(inner);
    return repaired;
  }

  bool accepts(const Json& candidate) {
    ++probes_;
    return probe_(candidate);
  }

  QString basePath_;
  const QSet<QString>& dropWhole_;
  const std::function<bool(const Json&)>& probe_;
  int probes_ = 0;
};

}  // namespace

Repair repairObject(const Json& object, const QString& basePath, const QSet<QString>& dropWhole,
                    const std::function<bool(const Json&)>& probe) {
  Repairer repairer(basePath, dropWhole, probe);
  Repair result;
  result.object = repairer.repair(
      object, QString(), [](const Json& j) { return j; }, result.dropped);
  result.probes = repairer.probes();
  result.budgetExhausted = repairer.exhausted();
  return result;
}

ActiveDecode::ActiveDecode() : nested_(t_activeDecodes > 0), marked_(true) {
  ++t_activeDecodes;
}

ActiveDecode::~ActiveDecode() {
  if (marked_) --t_activeDecodes;
}

void logRepair(const QString& basePath, const Repair& repair, const QString& error) {
  appLog(QStringLiteral("[settings-recovery] path=%1 probes=%2 dropped=%3 error=%4 %5")
             .arg(basePath, QString::number(repair.probes), QString::number(repair.dropped.size()),
                  error,
                  repair.budgetExhausted ? QStringLiteral("budget-exhausted")
                                         : QStringLiteral("budget-ok")),
         LogLevel::warning);
  // Paths only: the dropped values may hold secrets.
  constexpr int kShown = 20;
  for (int i = 0; i < repair.dropped.size() && i < kShown; ++i)
    appLog(QStringLiteral("[settings-recovery] discarded path=%1").arg(repair.dropped[i]),
           LogLevel::warning);
  if (repair.dropped.size() > kShown)
    appLog(QStringLiteral("[settings-recovery] path=%1 additional-discarded=%2")
               .arg(basePath)
               .arg(repair.dropped.size() - kShown),
           LogLevel::warning);
}

void logSalvageFailed(const QString& basePath, const QString& error, const QString& strictError) {
  appLog(QStringLiteral("[settings-recovery] salvage failed path=%1 error=%2; strict=%3")
             .arg(basePath, error, strictError),
         LogLevel::warning);
}

}  // namespace quorvex::recovery_detail
