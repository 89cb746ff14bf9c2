#pragma once
// Many short texts made as QStrings that lie together in a few shared
// blocks: a large answer's thousands of names cost a few allocations and
// frees instead of one each, and copying one counts on its block's header,
// which stays in the cache, instead of on a header of its own somewhere in
// memory. Each text is an ordinary QString: its block is shared, so a text
// changed later is copied out first, and a block lives while any text in
// it does.
#include <QString>
#include <cstddef>
#include <string_view>

#include <QtCore/qarraydata.h>

namespace quorvex::core_detail {

class TextBlocks {
 public:
  TextBlocks() = default;
  ~TextBlocks();
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;

  // `utf8` as QString::fromUtf8 reads it. Well-formed text goes into a
  // block; anything else, a long text or one that starts with a byte order
  // mark is made on its own by fromUtf8 itself.
  QString add(std::string_view utf8);

  // Units per block: below the allocator's threshold for mapped memory, so
  // a block comes from and goes back to the heap without page faults.
  static constexpr qsizetype kBlockUnits = 16 * 1024;
  // Longer texts are made on their own.
  static constexpr qsizetype kLongestShared = 512;

 private:
  using Header = QTypedArrayData<char16_t>;
  void close();
  bool open();

  Header* header_ = nullptr;
  char16_t* next_ = nullptr;
  char16_t* end_ = nullptr;
  // References the block holds for texts still to come: taken all at
  // once when it opens, so a text made costs no atomic operation.
  int spare_ = 0;
};

}  // namespace quorvex::core_detail
