/*
 * Turns provider declarations into loaded proxy or rule lists and keeps them by name in shared
 * state objects. Content arrives inline, from a file, by HTTP or from the client, and each of
 * these ways ends in loadContent, which replaces the held list only once the new text has parsed.
 * A reset drops the earlier states, so replies still on their way hold weak pointers and a
 * generation number to tell that they are late. A fetched body is also written to the provider's
 * file, where the next reset finds it.
 */
#include "providers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSaveFile>

namespace devcore {
namespace {

// An empty result means "no file", and callers test for it before they read or write. Without a
// path, a proxy provider named "a" gets "proxies/a.yaml".
std::string resolvePath(const std::string& homeDir, const ProviderDecl& decl) {
  std::string path = decl.path;
  if (path.empty()) {
    path = std::string(decl.proxyProvider ? "proxies/" : "rules/") + decl.name + ".yaml";
  }
  // Provider files stay inside the home folder.
  QString clean = QDir::cleanPath(QString::fromStdString(path));
  // The test runs on the cleaned path, so climbing hidden in the middle shows up at the front:
  // "x/../../y" becomes "../y" and is refused.
  if (QDir::isAbsolutePath(clean) || clean.startsWith("..")) return "";
  return QDir(QString::fromStdString(homeDir)).filePath(clean).toStdString();
}

// Reads "upload=10; download=20; total=100" into Upload 10, Download 20, Total 100 and Expire 0.
// Absent keys and values that are not numbers give 0, unknown keys are skipped, and an empty
// header gives null instead of a record of zeros.
json parseUserInfo(const QByteArray& header) {
  if (header.isEmpty()) return nullptr;
  json info = {{"Upload", 0}, {"Download", 0}, {"Total", 0}, {"Expire", 0}};
  for (const QByteArray& part : header.split(';')) {
    const qsizetype eq = part.indexOf('=');
    if (eq < 0) continue;
    const QByteArray key = part.left(eq).trimmed().toLower();
    const long long value = part.mid(eq + 1).trimmed().toLongLong();
    if (key == "upload") info["Upload"] = value;
    if (key == "download") info["Download"] = value;
    if (key == "total") info["Total"] = value;
    if (key == "expire") info["Expire"] = value;
  }
  return info;
}

}  // namespace

void ProviderRegistry::reset(const std::vector<ProviderDecl>& decls, const std::string& homeDir,
                             std::function<void(const std::string&)> fetched) {
  // Raised before any fetch starts, so that a callback from an earlier configuration no longer
  // equals the current value and stays silent.
  ++generation_;
  states_.clear();
  order_.clear();
  for (const auto& decl : decls) {
    auto state = std::make_shared<ProviderState>();
    state->decl = decl;
    state->filePath = resolvePath(homeDir, decl);
    states_[decl.name] = state;
    // A name declared twice is listed twice here, while states_ keeps only the later declaration.
    order_.push_back(decl.name);
    if (decl.vehicle == "inline") {
      loadContent(
          *state,
          decl.inlinePayload.is_null()
              ? std::string("{}")
              : json{{decl.proxyProvider ? "proxies" : "payload", decl.inlinePayload}}.dump());
      continue;
    }
    QFile file(QString::fromStdString(state->filePath));
    if (!state->filePath.empty() && file.open(QIODevice::ReadOnly)) {
      loadContent(*state, file.readAll().toStdString());
      // Must follow loadContent, which stamps the current time; content read from disk is as old
      // as its file.
      state->updatedAt = QFileInfo(file).lastModified();
    } else if (decl.vehicle == "http") {
      const int gen = generation_;
      fetch(state, [this, gen, name = decl.name, fetched](const std::string& error) {
        // Only a successful load is announced, and only while this configuration is still the
        // current one.
        if (gen == generation_ && error.empty() && fetched) fetched(name);
      });
    }
  }
}

ProviderState* ProviderRegistry::find(const std::string& name) {
  auto it = states_.find(name);
  return it == states_.end() ? nullptr : it->second.get();
}

std::string ProviderRegistry::loadContent(ProviderState& state, const std::string& content) {
  YamlResult doc = yamlToJson(content);
  // Rule lists in plain text pass through here too, so they also have to parse as YAML before they
  // are split into lines.
  if (!doc.ok) return doc.error;
  if (state.decl.proxyProvider) {
    std::string error;
    // Parsed into a local first: on an error the provider keeps its previous proxies, count and
    // time.
    auto proxies = parseProviderProxies(doc.value, &error);
    if (!error.empty()) return error;
    state.proxies = std::move(proxies);
    state.count = static_cast<int>(state.proxies.size());
  } else {
    std::vector<std::string> items;
    if (doc.value.is_object() && doc.value.contains("payload") && doc.value["payload"].is_array()) {
      for (const auto& v : doc.value["payload"]) {
        if (v.is_string()) items.push_back(v.get<std::string>());
      }
    } else {
      // Plain text rule lists: one entry a line.
      size_t start = 0;
      while (start < content.size()) {
        size_t end = content.find('\n', start);
        // For "a\r\nb" the first round cuts "a\r" and drops the carriage return, then start moves
        // to 3 and the last round takes "b" up to the end of the text.
        std::string line = content.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a '#' in the first column is dropped here; indented comments are left to the rule
        // matcher, which trims each item.
        if (!line.empty() && line[0] != '#') items.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    state.rules = {state.decl.behavior, items};
    state.count = static_cast<int>(items.size());
  }
  state.updatedAt = QDateTime::currentDateTime();
  return "";
}

void ProviderRegistry::fetch(std::shared_ptr<ProviderState> state,
                             std::function<void(std::string)> done) {
  QNetworkRequest request(QUrl(QString::fromStdString(state->decl.url)));
  request.setTransferTimeout(15000);
  request.setHeader(QNetworkRequest::UserAgentHeader, "QuorvexCore");
  QNetworkReply* reply = net_.get(request);
  // The reply must not keep a replaced provider alive: once reset has dropped it, the lock below
  // fails and the body is discarded.
  std::weak_ptr<ProviderState> weak = state;
  QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, weak, done] {
    reply->deleteLater();
    auto state = weak.lock();
    if (!state) return done("provider was replaced while fetching");
    if (reply->error() != QNetworkReply::NoError) {
      return done("fetch " + state->decl.url + ": " + reply->errorString().toStdString());
    }
    const QByteArray body = reply->readAll();
    std::string error = loadContent(*state, body.toStdString());
    // Returning before the save keeps a body that does not parse from overwriting the last good
    // file.
    if (!error.empty()) return done(error);
    state->subscriptionInfo = parseUserInfo(reply->rawHeader("subscription-userinfo"));
    if (!state->filePath.empty()) {
      QDir().mkpath(QFileInfo(QString::fromStdString(state->filePath)).absolutePath());
      // QSaveFile writes to a temporary file and puts it in place on commit, so an interrupted
      // write leaves the old content whole.
      QSaveFile file(QString::fromStdString(state->filePath));
      if (file.open(QIODevice::WriteOnly)) {
        file.write(body);
        file.commit();
      }
    }
    done("");
  });
}

// For http providers done runs later, when the reply finishes; in the other cases it runs before
// this method returns. Inline content comes with the configuration, so there is nothing to read
// again.
void ProviderRegistry::update(const std::string& name, std::function<void(std::string)> done) {
  auto it = states_.find(name);
  if (it == states_.end()) return done("provider " + name + " not found");
  auto state = it->second;
  if (state->decl.vehicle == "http") return fetch(state, done);
  if (state->decl.vehicle == "inline") return done("");
  QFile file(QString::fromStdString(state->filePath));
  if (state->filePath.empty() || !file.open(QIODevice::ReadOnly)) {
    return done("open " + state->filePath + ": no such file or directory");
  }
  done(loadContent(*state, file.readAll().toStdString()));
}

// Changes the content in memory only; the provider's file is not written, so a later reset or
// update can replace it.
std::string ProviderRegistry::sideLoad(const std::string& name, const std::string& content) {
  ProviderState* state = find(name);
  if (!state) return "provider " + name + " not found";
  return loadContent(*state, content);
}

std::map<std::string, RuleSetEntries> ProviderRegistry::ruleSets() const {
  std::map<std::string, RuleSetEntries> out;
  for (const auto& [name, state] : states_) {
    if (!state->decl.proxyProvider) out[name] = state->rules;
  }
  return out;
}

json ProviderRegistry::toJson(const ProviderState& state) const {
  json out = json::object();
  out["name"] = state.decl.name;
  out["type"] = state.decl.proxyProvider ? "Proxy" : "Rule";
  out["path"] = state.filePath.empty() ? json(nullptr) : json(state.filePath);
  out["count"] = state.count;
  out["subscription-info"] = state.subscriptionInfo;
  const std::string& v = state.decl.vehicle;
  out["vehicle-type"] = v == "http" ? "HTTP" : v == "file" ? "File" : "Inline";
  // A provider that never loaded has no valid time and is reported as 1970-01-01T00:00:00.000Z,
  // which keeps the field a date text.
  QDateTime at =
      state.updatedAt.isValid() ? state.updatedAt : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
  out["update-at"] = at.toUTC().toString(Qt::ISODateWithMs).toStdString();
  return out;
}

}  // namespace devcore
