/*
 * Reads a list of test steps from JSON and picks the step that applies to each call of a method.
 * Loading is all or nothing: a bad step sets the error text and yields an empty script. Picking
 * depends on a call counter per method, so the order of calls decides the answers.
 */
#include "script.h"

#include <fstream>
#include <sstream>

namespace devcore {

TestScript TestScript::load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read script " + path;
    return {};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions switched off, a syntax error comes back as a discarded value.
  json doc = json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded()) {
    *error = "script " + path + " is not JSON";
    return {};
  }
  return fromJson(doc, error);
}

TestScript TestScript::fromJson(const json& doc, std::string* error) {
  // value() and get() throw when a field has the wrong type, such as "nth": "2"; this turns the
  // throw into an error text.
  try {
    return fromJsonUnchecked(doc, error);
  } catch (const json::exception& e) {
    *error = std::string("script: ") + e.what();
    return {};
  }
}

TestScript TestScript::fromJsonUnchecked(const json& doc, std::string* error) {
  TestScript script;
  const json* steps = &doc;
  if (doc.is_object() && doc.contains("steps")) steps = &doc["steps"];
  if (!steps->is_array()) {
    *error = "script: expected a list of steps";
    return {};
  }
  for (const auto& s : *steps) {
    if (!s.is_object() || !s.contains("method") || !s["method"].is_string()) {
      *error = "script: every step needs a method";
      return {};
    }
    ScriptStep step;
    step.method = s["method"].get<std::string>();
    step.nth = s.value("nth", 0);
    step.delayMs = s.value("delayMs", 0);
    step.never = s.value("never", false);
    step.apply = s.value("apply", false);
    // Tested by presence, so an explicit null is an answer, unlike a missing field.
    if (s.contains("answer")) step.answer = s["answer"];
    if (s.contains("code") && s["code"].is_number_integer()) step.code = s["code"].get<int>();
    if (s.contains("crash")) {
      step.crash = s["crash"].get<std::string>();
      if (step.crash != "abort" && step.crash != "exit") {
        *error = "script: crash must be \"abort\" or \"exit\"";
        return {};
      }
    }
    step.exitCode = s.value("exitCode", 1);
    script.steps_.push_back(step);
  }
  return script;
}

std::optional<ScriptStep> TestScript::next(const std::string& method) {
  // Counted even when no step applies, so nth refers to all calls of the method.
  const int call = ++calls_[method];
  // A step for exactly this call wins over one for every call.
  const ScriptStep* every = nullptr;
  for (const auto& step : steps_) {
    if (step.method != method) continue;
    if (step.nth == call) return step;
    // The search goes on after a general step is found: with steps nth 0 and nth 2, call 1 gets
    // the first and call 2 the second.
    if (step.nth == 0 && !every) every = &step;
  }
  if (every) return *every;
  return std::nullopt;
}

}  // namespace devcore
