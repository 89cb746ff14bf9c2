#pragma once
// The test script: per action, answer late, never, with a given value or
// code, or crash the process; optionally only on the N-th call of that action.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "yaml_json.h"

namespace devcore {

struct ScriptStep {
  std::string method;
  int nth = 0;                 // 0: every call; N: only the N-th call (1-based) of this method
  int delayMs = 0;             // wait this long before doing anything else
  bool never = false;          // drop the request without an answer
  bool apply = false;          // with never/answer: still carry the action out
  std::optional<json> answer;  // answer this value instead
  std::optional<int> code;     // with this code (0 or -1, or anything for tests)
  std::string crash;           // "abort" or "exit"
  int exitCode = 1;            // for crash "exit"
};

class TestScript {
 public:
  // Reads a script file; on failure sets *error and returns an empty script.
  static TestScript load(const std::string& path, std::string* error);
  static TestScript fromJson(const json& doc, std::string* error);

  // Counts this call of the method and answers the step that applies to it.
  std::optional<ScriptStep> next(const std::string& method);

  bool empty() const { return steps_.empty(); }

 private:
  static TestScript fromJsonUnchecked(const json& doc, std::string* error);
  std::vector<ScriptStep> steps_;
  std::map<std::string, int> calls_;
};

}  // namespace devcore
