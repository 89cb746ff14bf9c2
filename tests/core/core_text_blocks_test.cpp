// Texts laid together in shared blocks must behave as texts of their own:
// read as fromUtf8 reads them, and changed or kept alone without touching
// the texts beside them or the memory around them.
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "core/detail/text_blocks.h"

namespace quorvex::test {
namespace {

using core_detail::TextBlocks;

bool endsWithZero(const QString& text) {
  return text.utf16()[text.size()] == 0;
}

TEST(TextBlocksTest, TextsReadAsFromUtf8ReadsThem) {
  const std::string longText(TextBlocks::kLongestShared + 1, 'x');
  const std::pair<const char*, std::string> cases[] = {
      {"ascii", "HK-01 | Premium"},
      {"ascii of eight and more", "abcdefghijklmnopqrstuvwxyz0123456789"},
      {"chinese between ascii", "节点 17 | HK-3"},
      {"a letter past the basic plane", "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 香港 01"},
      {"two-byte letters", "Zürich Øst"},
      {"a zero inside", std::string("a\0b", 3)},
      {"a byte order mark first", "\xEF\xBB\xBFHK"},
      {"a byte order mark inside", "HK\xEF\xBB\xBF"},
      {"the largest letter", "\xF4\x8F\xBF\xBF"},
      {"a lone continuation byte", "HK\x80"},
      {"an overlong form", "\xC0\xAF"},
      {"an encoded surrogate", "\xED\xA0\x80"},
      {"past the largest letter", "\xF4\x90\x80\x80"},
      {"a sequence cut off", "HK\xE8\x8A"},
      {"empty", ""},
      {"longer than a shared text", longText},
  };
  TextBlocks blocks;
  for (const auto& [name, utf8] : cases) {
    SCOPED_TRACE(name);
    const QString text = blocks.add(utf8);
    const QString expected = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_EQ(text.isNull(), expected.isNull());
    EXPECT_TRUE(endsWithZero(text));
  }
}

// More texts than one block holds: each reads its own, whichever block it
// landed in.
TEST(TextBlocksTest, TextsAcrossManyBlocksKeepTheirOwnText) {
  std::vector<std::string> sources;
  std::vector<QString> texts;
  {
    TextBlocks blocks;
    for (int n = 0; n < 6000; ++n) {
      sources.push_back("节点 " + std::to_string(n) + " | HK-" + std::to_string(n % 97));
      texts.push_back(blocks.add(sources.back()));
    }
  }
  for (std::size_t n = 0; n < texts.size(); ++n) {
    ASSERT_EQ(texts[n], QString::fromStdString(sources[n])) << n;
    ASSERT_TRUE(endsWithZero(texts[n])) << n;
  }
}

// A text changed in every way a caller might: its neighbours in the block
// keep their text, whether they are still there or the changed one is the
// last text of its block.
TEST(TextBlocksTest, ChangingATextLeavesItsNeighboursAlone) {
  struct Change {
    const char* name;
    void (*apply)(QString&);
    QString expected;
  };
  const Change changes[] = {
      {"appended", [](QString& t) { t.append(QStringLiteral(" and a long tail past its block")); },
       QStringLiteral("B2 and a long tail past its block")},
      {"prepended", [](QString& t) { t.prepend(QStringLiteral("x")); }, QStringLiteral("xB2")},
      {"written through data", [](QString& t) { t.data()[0] = u'Z'; }, QStringLiteral("Z2")},
      {"grown in place", [](QString& t) { t.resize(3, u'!'); }, QStringLiteral("B2!")},
      {"grown far", [](QString& t) { t.resize(40000, u'!'); }, QStringLiteral("B2") + QString(39998, u'!')},
      {"its front removed, then grown",
       [](QString& t) { t.remove(0, 1); t.append(QString(20000, u'-')); },
       QStringLiteral("2") + QString(20000, u'-')},
      {"squeezed", [](QString& t) { t.squeeze(); }, QStringLiteral("B2")},
      {"reserved", [](QString& t) { t.reserve(100000); t.append(u'.'); }, QStringLiteral("B2.")},
      {"cleared", [](QString& t) { t.clear(); }, QString()},
  };
  for (const Change& change : changes) {
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(std::string(change.name) + (alone ? ", alone" : ", beside others"));
      auto blocks = std::make_unique<TextBlocks>();
      QString before = blocks->add("A1");
      QString text = blocks->add("B2");
      QString after = blocks->add("C3");
      if (alone) {
        blocks.reset();
        before = QString();
        after = QString();
        // The block's every other hold is given back: this text owns it.
        EXPECT_TRUE(text.isDetached());
      }
      change.apply(text);
      EXPECT_EQ(text, change.expected);
      if (!text.isNull()) {
        EXPECT_TRUE(endsWithZero(text));
      }
      if (!alone) {
        EXPECT_EQ(before, QStringLiteral("A1"));
        EXPECT_EQ(after, QStringLiteral("C3"));
        EXPECT_EQ(blocks->add("D4"), QStringLiteral("D4"));
      }
    }
  }
}

// Copies outlive the blocks and the text they came from, in any order.
TEST(TextBlocksTest, CopiesOutliveTheirBlock) {
  QString copy;
  std::vector<QString> kept;
  {
    TextBlocks blocks;
    for (int n = 0; n < 100; ++n) kept.push_back(blocks.add("name " + std::to_string(n)));
    copy = kept[42];
    EXPECT_FALSE(copy.isDetached());
  }
  kept.clear();
  EXPECT_TRUE(copy.isDetached());
  EXPECT_EQ(copy, QStringLiteral("name 42"));
  copy += QStringLiteral("!");
  EXPECT_EQ(copy, QStringLiteral("name 42!"));
}

}  // namespace
}  // namespace quorvex::test
