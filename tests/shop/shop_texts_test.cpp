// The split explanations: the shop's own plans split at the platform's fixed
// limit and say the exact count; a seat order says the service's estimate.
#include "shop/shop_texts.h"

#include <gtest/gtest.h>

#include "l10n/localized_message.h"
#include "shop/shop_records.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

class ShopSplitTextsTest : public TempHomeTest {
 protected:
  // The expected sentences are Chinese, so that table must be loaded before any dialog is built.
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}); }
};

TEST_F(ShopSplitTextsTest, TheShopSaysTheExactCountAndTheSeatOrderItsEstimate) {
  struct Case {
    const char* name;
    ShopDialog dialog;
    const char* says;
    const char* saysNot;
  };
  // 199801 fen at 99900 a payment makes 3. The shop states that count flatly, so 约 (about) must
  // not appear, while the seat order must carry it. With a threshold of 0 no count can be worked
  // out, and the text only asks the user to pay step by step.
  const Case cases[] = {
      {"shop, three payments", shopSplitExplainDialog(199801), "系统将为您自动拆分为 3 笔支付。", "约"},
      {"shop, one fen above the limit", shopSplitExplainDialog(99901), "系统将为您自动拆分为 2 笔支付。", "约"},
      {"seat, estimate", splitExplainDialog(199801, kSinglePaymentLimitFen), "系统将为您自动拆分为约 3 笔支付", "¥999。"},
      {"seat, no threshold", splitExplainDialog(199801, 0), "请按提示逐笔完成", "拆分为"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.dialog.title, QStringLiteral("套餐金额超过单笔上限"));
    EXPECT_TRUE(c.dialog.text.contains(QString::fromUtf8(c.says))) << c.dialog.text.toStdString();
    EXPECT_FALSE(c.dialog.text.contains(QString::fromUtf8(c.saysNot))) << c.dialog.text.toStdString();
  }
  // The amount keeps its fen, 1998.01, while the limit is shown without decimals. A blank line
  // separates this sentence from the explanation.
  EXPECT_TRUE(shopSplitExplainDialog(199801).text.startsWith(
      QStringLiteral("套餐金额 ¥1998.01 超过支付平台单笔上限 ¥999。\n\n")));
}

}  // namespace
}  // namespace quorvex::test
