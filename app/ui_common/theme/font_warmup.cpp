#include "ui_common/theme/font_warmup.h"

#include <fontconfig/fontconfig.h>

#include <QtConcurrent/QtConcurrentRun>

namespace quorvex {

QFuture<void> warmFontConfiguration() {
  // fontconfig publishes its configuration with an atomic swap, so the
  // toolkit's own first call on the interface thread either finds this one
  // or builds its own; neither waits for the other. Only fontconfig is
  // touched here: the toolkit's font database belongs to its own thread.
  return QtConcurrent::run([] { FcInit(); });
}

}  // namespace quorvex
