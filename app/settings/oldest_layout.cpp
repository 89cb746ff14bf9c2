/*
 * Turns a settings map with old key names into the current shape plus separate lists of scripts,
 * rules, profiles and profile-rule links under new ids. convertOldestLayout counts the records,
 * draws that many ids on its own thread and hands map, folder, ids and time to a worker, which
 * runs convertOldestLayoutIn. The order there matters: scripts and rules come first because the
 * old-to-new id tables they fill resolve the references inside the profiles, and the profile table
 * then resolves the selected profile. What is left of the map, without the record lists, becomes
 * the config map.
 */
#include "settings/oldest_layout.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <stdexcept>

#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "platform/app_paths.h"
#include "secure_storage/time_ordered_id.h"

namespace quorvex {

namespace {

void rename(Json& map, const char* from, const char* to) {
  auto it = map.find(from);
  if (it == map.end()) return;
  // The value is taken out before the erase, which invalidates `it`. A value already stored under
  // `to` is replaced.
  Json value = *it;
  map.erase(from);
  map[to] = std::move(value);
}

// Old ids were numbers or texts; both are looked up as text.
QString idKey(const Json& id) {
  if (id.is_string()) return QString::fromStdString(id.get<std::string>());
  if (id.is_number_integer()) return QString::number(id.get<qint64>());
  // A fraction is cut to its whole part, so 7, 7.0 and "7" all give the key "7". Any other kind of
  // value, null included, gives an empty key.
  if (id.is_number()) return QString::number(static_cast<qint64>(id.get<double>()));
  return {};
}

QString textOf(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}

// Null stands for a missing key and for a parent that is no object, so calls can be nested: a gap
// at an outer level yields null at the end instead of throwing.
Json member(const Json& object, const char* key) {
  if (!object.is_object()) return Json();
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

// mkpath also succeeds for a folder that exists, so the owner-only mode is applied to existing
// folders too.
void ensureFolder(const QString& path) {
  if (!QDir().mkpath(path)) throw std::runtime_error("cannot create " + path.toStdString());
  ::chmod(QFile::encodeName(path).constData(), 0700);
}

}  // namespace

Json renameOldestLayoutKeys(Json map) {
  if (!map.is_object()) return map;
  // Either key alone is enough. {"isAccessControl": true} by itself becomes {"vpnProps":
  // {"accessControlProps": {"enable": true}}}, because the access object then starts out empty.
  if (map.contains("accessControl") || map.contains("isAccessControl")) {
    Json access = map.contains("accessControl") ? map["accessControl"] : Json::object();
    // An accessControl that is no object, such as null, moves as it stands; the switch has nowhere
    // to go then and is dropped.
    if (access.is_object() && map.contains("isAccessControl"))
      access["enable"] = map["isAccessControl"];
    map.erase("accessControl");
    map.erase("isAccessControl");
    // Other members of an existing vpnProps stay; a missing or non-object one is replaced by an
    // empty object first.
    Json& vpn = map["vpnProps"];
    if (!vpn.is_object()) vpn = Json::object();
    vpn["accessControlProps"] = std::move(access);
  }
  rename(map, "dav", "davProps");
  if (map.contains("appSetting")) {
    Json app = map["appSetting"];
    if (app.is_object()) rename(app, "recoveryStrategy", "restoreStrategy");
    map.erase("appSetting");
    map["appSettingProps"] = std::move(app);
  }
  rename(map, "proxiesStyle", "proxiesStyleProps");
  return map;
}

MigrationData convertOldestLayoutIn(Json map, const QString& supportDir,
                                    const std::function<qint64()>& newId, const QDateTime& now) {
  MigrationData data;
  Json settings = renameOldestLayoutKeys(std::move(map));
  AtomicFileWriter writer;

  Json scripts = member(settings, "scripts");
  // The nested list is read only when the top-level one is no array; the two are not merged.
  if (!scripts.is_array()) scripts = member(member(settings, "scriptProps"), "scripts");
  QHash<QString, qint64> scriptIds;
  if (scripts.is_array()) {
    const QString folder = supportDir + QStringLiteral("/scripts");
    for (const Json& old : scripts) {
      if (!old.is_object()) throw JsonReadError(QStringLiteral("scripts"), "expected a map");
      const qint64 id = newId();
      // If an old id occurs twice, the later script takes the table entry, while both are still
      // kept as records.
      scriptIds.insert(idKey(member(old, "id")), id);
      // Done inside the loop, so an empty list creates no folder.
      ensureFolder(folder);
      writer.writeString(folder + QStringLiteral("/%1.js").arg(id), textOf(old, "content"));
      data.scripts.append(Script{id, textOf(old, "label"), now});
    }
  }

  QHash<QString, qint64> ruleIds;
  const Json rules = member(settings, "rules");
  if (rules.is_array()) {
    for (const Json& old : rules) {
      Rule rule = Rule::fromJson(old);
      // The old id has to be noted before the next line overwrites it; the disabled rules of the
      // profiles are looked up by it.
      const QString oldKey = QString::number(rule.id);
      rule.id = newId();
      rule.order.reset();
      ruleIds.insert(oldKey, rule.id);
      data.rules.append(rule);
    }
  }

  QHash<QString, qint64> profileIds;
  const Json profiles = member(settings, "profiles");
  if (profiles.is_array()) {
    const QString folder = supportDir + QStringLiteral("/profiles");
    for (const Json& old : profiles) {
      Profile profile = Profile::fromJson(old);
      const qint64 oldId = profile.id;
      profile.id = newId();
      profileIds.insert(QString::number(oldId), profile.id);
      // With old id 5 and new id 900, profiles/5.yaml is read and its bytes go to
      // profiles/900.yaml. The old file is not deleted, and a profile without a file is still
      // recorded.
      QFile file(folder + QStringLiteral("/%1.yaml").arg(oldId));
      if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
          throw std::runtime_error("cannot read " + file.fileName().toStdString());
        writer.writeBytes(folder + QStringLiteral("/%1.yaml").arg(profile.id), file.readAll());
      }
      const Json overwrite = member(old, "overwrite");
      if (overwrite.is_object()) {
        const QString type = textOf(overwrite, "type");
        // A type other than "script", a missing one included, counts as standard.
        profile.overwriteType =
            type == QLatin1String("script") ? OverwriteType::script : OverwriteType::standard;
        const Json standard = member(overwrite, "standardOverwrite");
        const Json added = member(standard, "addedRules");
        if (added.is_array()) {
          for (const Json& item : added) {
            // An added rule joins the common rule list but not `ruleIds`, so a disabled id can
            // only refer to an entry of the top-level "rules".
            Rule rule = Rule::fromJson(item);
            rule.id = newId();
            rule.order.reset();
            data.rules.append(rule);
            data.links.append(ProfileRuleLink{profile.id, rule.id, RuleScene::added, std::nullopt});
          }
        }
        const Json disabled = member(standard, "disabledRuleIds");
        if (disabled.is_array()) {
          for (const Json& id : disabled) {
            const auto mapped = ruleIds.constFind(idKey(id));
            if (mapped == ruleIds.constEnd()) continue;  // a rule that no longer exists
            data.links.append(
                ProfileRuleLink{profile.id, *mapped, RuleScene::disabled, std::nullopt});
          }
        }
        const auto script =
            scriptIds.constFind(idKey(member(member(overwrite, "scriptOverwrite"), "scriptId")));
        profile.scriptId =
            script == scriptIds.constEnd() ? std::nullopt : std::optional<qint64>(*script);
      }
      data.profiles.append(profile);
    }
  }

  const Json current = member(settings, "currentProfileId");
  if (!current.is_null()) {
    const auto mapped = profileIds.constFind(idKey(current));
    // A selected id of 5 becomes 900 when profile 5 was converted to 900; an id without a
    // converted profile becomes null. A missing or null selection is left as it was.
    settings["currentProfileId"] = mapped == profileIds.constEnd() ? Json() : Json(*mapped);
  }
  for (const char* key : {"scripts", "scriptProps", "rules", "profiles"}) settings.erase(key);
  data.configMap = std::move(settings);
  return data;
}

QCoro::Task<MigrationData> convertOldestLayout(Json map) {
  SharedTask<QString> lookup = AppPaths::instance().supportDirPath();
  const QString support = co_await lookup;
  TimeOrderedIdGenerator* ids = &sharedTimeOrderedIdGenerator();
  // Ids are drawn on this thread first; the files are written on a worker.
  std::vector<qint64> drawn;
  // Counts the ids the conversion may ask for. Two scripts, three rules and two profiles, one with
  // four added rules, need 2 + 3 + 1 + (1 + 4) = 11. Both script places are counted though only
  // one is used, so some ids may stay unused.
  auto counting = [&map]() {
    std::size_t n = 0;
    auto size = [](const Json& v) { return v.is_array() ? v.size() : std::size_t(0); };
    n += size(member(map, "scripts")) + size(member(member(map, "scriptProps"), "scripts"));
    n += size(member(map, "rules"));
    for (const Json& p :
         member(map, "profiles").is_array() ? member(map, "profiles") : Json::array())
      n += 1 + size(member(member(member(p, "overwrite"), "standardOverwrite"), "addedRules"));
    return n;
  };
  // Counted before `map` is moved into the worker's lambda below.
  const std::size_t needed = counting();
  for (std::size_t i = 0; i < needed; ++i) drawn.push_back(nextTimeOrderedId(*ids));
  const QDateTime now = appClock().now();
  QCoro::Task<MigrationData> converting =
      runOnWorker([map = std::move(map), support, drawn, now]() mutable {
        std::size_t next = 0;
        auto newId = [&]() -> qint64 {
          // counting() and convertOldestLayoutIn must agree on which records take an id: a new
          // newId() call there needs its share in the count, or the conversion ends here.
          if (next >= drawn.size()) throw std::logic_error("more records than counted");
          return drawn[next++];
        };
        return convertOldestLayoutIn(std::move(map), support, newId, now);
      });
  co_return co_await converting;
}

}  // namespace quorvex
