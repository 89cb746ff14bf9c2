#include "core/detail/text_blocks.h"

#include "core/detail/utf8.h"

namespace quorvex::core_detail {

TextBlocks::~TextBlocks() { close(); }

void TextBlocks::close() {
  if (!header_) return;
  // Gives back the references no text took; the last one frees the block.
  if (header_->ref_.fetchAndSubOrdered(spare_) == spare_) Header::deallocate(header_);
  header_ = nullptr;
  next_ = end_ = nullptr;
  spare_ = 0;
}

bool TextBlocks::open() {
  close();
  auto [header, data] = Header::allocate(kBlockUnits);
  if (!header) return false;
  header_ = header;
  next_ = data;
  end_ = data + kBlockUnits;
  // Every text takes at least two units, its terminator included. No one
  // else sees the block yet.
  spare_ = static_cast<int>(kBlockUnits / 2);
  header_->ref_.storeRelaxed(spare_);
  return true;
}

QString TextBlocks::add(std::string_view utf8) {
  const auto size = static_cast<qsizetype>(utf8.size());
  // fromUtf8 drops a byte order mark at the start.
  const bool ownCopy = size == 0 || size > kLongestShared ||
                       (size >= 3 && utf8[0] == '\xEF' && utf8[1] == '\xBB' && utf8[2] == '\xBF');
  if (!ownCopy && (!header_ || end_ - next_ <= size || spare_ == 0) && !open())
    return QString::fromUtf8(utf8.data(), size);
  const qsizetype units = ownCopy ? -1 : utf16FromUtf8(utf8.data(), size, next_);
  if (units < 0) return QString::fromUtf8(utf8.data(), size);
  // QString's own texts end with a zero, which utf16() hands out.
  next_[units] = u'\0';
  QString text(QString::DataPointer(header_, next_, units));
  next_ += units + 1;
  --spare_;
  return text;
}

}  // namespace quorvex::core_detail
