/*
 * Saves one environment variable, changes it, and restores it on destruction. An unset variable is
 * kept apart from one set to empty, so nested scopes unwind correctly in reverse order.
 */
#include "scoped_env.h"

#include <QtGlobal>

namespace quorvex::test {

ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
  if (qEnvironmentVariableIsSet(name)) previous_ = qgetenv(name);
  if (!value || value->isNull())
    qunsetenv(name);
  else
    qputenv(name, *value);
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    qputenv(name_.constData(), *previous_);
  else
    qunsetenv(name_.constData());
}

}  // namespace quorvex::test
