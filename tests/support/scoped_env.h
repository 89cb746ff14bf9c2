#pragma once
// Sets (or unsets) one environment variable for the life of the object and
// puts back what was there before.
#include <QByteArray>
#include <optional>

namespace quorvex::test {

class ScopedEnv {
 public:
  // No value (or a null byte array) unsets the variable; an empty one sets it
  // empty.
  ScopedEnv(const char* name, std::optional<QByteArray> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  QByteArray name_;
  std::optional<QByteArray> previous_;
};

}  // namespace quorvex::test
