/*
 * Picks one file with its content: a cancel gives none, a picked file without content gives an
 * empty array, and what pickFile throws reaches the caller.
 */
#include "platform/file_chooser.h"

namespace quorvex {

QCoro::Task<std::optional<QByteArray>> pickFileBytes(FileChooser* chooser, qint64 maxBytes) {
  auto picking = chooser->pickFile(true, maxBytes);
  const std::optional<PickedFile> picked = co_await std::move(picking);
  if (!picked) co_return std::nullopt;
  co_return picked->content.value_or(QByteArray());
}

}  // namespace quorvex
