// Text metrics, themed illustrations, emoji runs, greyscale, usage bars,
// the traffic chart, badges and small items, and guarded actions.
#include <QBuffer>
#include <QMouseEvent>
#include <QTest>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "kit_fixture.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/emoji_text.h"
#include "ui_common/views/greyscale.h"
#include "ui_common/views/illustration.h"
#include "ui_common/views/small_items.h"
#include "ui_common/views/traffic_bar_chart.h"
#include "ui_common/views/usage_bars.h"
#include "ui_common/widgets/settings_extras.h"

namespace quorvex {
namespace {

class ViewsTest : public test::KitTest {};

TEST_F(ViewsTest, DashboardSizingAndTextScale) {
  // n columns take n cells of 80 and n - 1 gaps of 14, so two give 2 * 80 + 14 = 174. Only half of
  // the scale's departure from 1 is applied: 0.5 acts as 0.75, which makes the cell 60, the gap
  // 10.5 and two columns 130.5.
  EXPECT_DOUBLE_EQ(widthForColumns(1, 1.0), 80);
  EXPECT_DOUBLE_EQ(widthForColumns(2, 1.0), 174);
  EXPECT_DOUBLE_EQ(widthForColumns(1, 0.5), 60);
  EXPECT_DOUBLE_EQ(widthForColumns(2, 0.5), 130.5);
  // 1.4 acts as 1.2 on the cell, 80 to 96, while the gap stays at 14, so the width is 206.
  EXPECT_DOUBLE_EQ(widthForColumns(2, 1.4), 2 * (96 + 14) - 14);  // gaps never grow
  // Zero columns is a case of its own, as the formula would give minus one gap, -14.
  EXPECT_DOUBLE_EQ(widthForColumns(0, 1.0), 0);
  // NaN compares unequal to everything, itself included, so it has to be tested with isnan.
  EXPECT_TRUE(std::isnan(widthForColumns(1, std::nan(""))));
  // The text scale is held to 0.8 to 1.4. widthForColumns does not apply this limit itself: 0.5
  // raised to 0.8 would have given a cell of 72, not 60.
  EXPECT_DOUBLE_EQ(clampTextScale(2.0), 1.4);
  EXPECT_DOUBLE_EQ(clampTextScale(0.5), 0.8);
  EXPECT_DOUBLE_EQ(dashboardItemPadding(), 16);
  // 204 is 80 % of 255.
  EXPECT_EQ(dimColor(QColor(10, 20, 30)).alpha(), 204);
  QFont f;
  // A QFont sized in points reports a pixelSize of -1, so the size is set in pixels before it is
  // enlarged.
  f.setPixelSize(14);
  EXPECT_EQ(withLargerFontSize(f, 1).pixelSize(), 15);
}

TEST_F(ViewsTest, TextHeightsAreMeasuredOncePerStyle) {
  TextHeightCache cache(Theme::current());
  const double first = cache.bodyMediumHeight();
  EXPECT_GT(first, 0);
  // The second call has to return the stored height; measureCount stays at 1 only if nothing was
  // measured again.
  EXPECT_EQ(cache.bodyMediumHeight(), first);
  EXPECT_EQ(cache.measureCount(), 1);
  // Another style has its own entry, so its first use adds one measurement.
  cache.titleMediumHeight();
  EXPECT_EQ(cache.measureCount(), 2);
  // The line break is honoured: the width is that of the longer second line, so it exceeds the
  // width of the first line alone.
  const QSizeF size = cache.measureText({"abc\nlonger line", Theme::current().font(TextRole::bodyMedium)});
  EXPECT_GT(size.width(), cache.measureText({"abc", Theme::current().font(TextRole::bodyMedium)}).width());
}

TEST_F(ViewsTest, RecolourReplacesEveryPlaceholderOnceInLowerCase) {
  // Not const, because the second half of the test overwrites two of its colours.
  ColorScheme scheme = generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content, Brightness::light);
  EXPECT_EQ(colorToHexRgb(QColor(0x67, 0x50, 0xA4)), "#6750a4");
  // The placeholders are written in upper case, one of them twice, and #123456 is no placeholder
  // and must come through untouched.
  const QString svg = "<a fill=\"#E8DEF8\"/><b fill=\"#6750A4\"/><c fill=\"#6750A4\"/><d fill=\"#FDF7FF\"/>"
                      "<e fill=\"#C4C7C5\"/><f fill=\"#123456\"/>";
  const QString out = recolorIllustration(svg, scheme);
  EXPECT_EQ(out.count(colorToHexRgb(scheme.primary)), 2);
  EXPECT_TRUE(out.contains(colorToHexRgb(scheme.secondaryContainer)));
  EXPECT_TRUE(out.contains(colorToHexRgb(scheme.surface)));
  EXPECT_TRUE(out.contains(colorToHexRgb(scheme.outlineVariant)));
  EXPECT_TRUE(out.contains("#123456"));
  // The search is case-sensitive, so this shows that no upper-case original is left, whatever the
  // new primary is.
  EXPECT_FALSE(out.contains("#6750A4"));
  // A primary equal to a placeholder stays in lower case and is not replaced again.
  scheme.primary = QColor(0x67, 0x50, 0xA4);
  // The surface now equals the placeholder of secondaryContainer. Replacing one colour after
  // another could hit the freshly written surface a second time; since values are written in lower
  // case and placeholders are upper case, it survives, and the count of 1 below proves it.
  scheme.surface = QColor(0xE8, 0xDE, 0xF8);
  const QString same = recolorIllustration(svg, scheme);
  EXPECT_EQ(same.count("#6750a4"), 2);
  EXPECT_EQ(same.count("#e8def8"), 1);
  EXPECT_EQ(recolorIllustration("<svg/>", scheme), "<svg/>");
}

TEST_F(ViewsTest, IllustrationsLoadOncePerAssetAndShowTheFailureGlyph) {
  // The counter may already stand above zero, so only the increase is compared: two views of the
  // same asset add one load.
  const int before = illustrationLoadCount();
  IllustrationView a(EmptyIllustration::rule), b(EmptyIllustration::rule);
  EXPECT_EQ(illustrationLoadCount(), before + 1);
  EXPECT_FALSE(a.failed());
  // A path that does not resolve sets failed, yet the view keeps its 200 by 200 size, so a layout
  // around it does not collapse.
  IllustrationView missing(":/ui/assets/empty/none.svg", starShapeOf(EmptyIllustration::log));
  EXPECT_TRUE(missing.failed());
  EXPECT_EQ(missing.size(), QSize(200, 200));
  // The rule illustration is not in this list because the views above have already loaded it.
  for (auto kind : {EmptyIllustration::log, EmptyIllustration::proxy, EmptyIllustration::data,
                    EmptyIllustration::profile, EmptyIllustration::script, EmptyIllustration::connection})
    EXPECT_TRUE(illustrationText(assetPathOf(kind)).has_value()) << assetPathOf(kind).toStdString();
  EXPECT_EQ(starShapeOf(EmptyIllustration::proxy).points, 12);
}

TEST_F(ViewsTest, EmojiRuns) {
  struct Case {
    QString text;
    QList<TextRun> runs;
  };
  // Each run is a piece of text and whether it is emoji, and the runs joined in order give the
  // text back. A digit is plain text unless the keycap marks follow it. Flags, joined families,
  // skin tones and tag sequences stay whole, as cutting them would change the picture, while two
  // separate emoji side by side make two runs. Empty text has no runs at all.
  const Case cases[] = {
      {"", {}},
      {"Tokyo 01", {{"Tokyo 01", false}}},
      {"🇯🇵 Tokyo", {{"🇯🇵", true}, {" Tokyo", false}}},
      {"HK 🇭🇰 01", {{"HK ", false}, {"🇭🇰", true}, {" 01", false}}},
      {"1\uFE0F\u20E3", {{"1\uFE0F\u20E3", true}}},
      {"👨‍👩‍👧‍👦", {{"👨‍👩‍👧‍👦", true}}},
      {"👍🏽ok", {{"👍🏽", true}, {"ok", false}}},
      {"🏴󠁧󠁢󠁳󠁣󠁴󠁿", {{"🏴󠁧󠁢󠁳󠁣󠁴󠁿", true}}},
      {"🚀⚡", {{"🚀", true}, {"⚡", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitEmojiRuns(c.text), c.runs) << c.text.toStdString();
  EmojiText label("🇯🇵 Tokyo", Theme::current().font(TextRole::bodyMedium));
  // The font name was not in the input, so the label's text is not the bare string but carries the
  // font for the emoji run.
  EXPECT_TRUE(label.text().contains("Twemoji"));
}

TEST_F(ViewsTest, GreyscaleMatrix) {
  // Red adds about a third of its value to each channel: 84 / 255 is 0.33, not the 0.2126 of the
  // usual luminance, which would give 54.
  EXPECT_EQ(greyscalePixel(qRgba(255, 0, 0, 255)), qRgba(84, 84, 84, 255));
  // White stays white, so the three weights add up to one, and alpha passes through unchanged.
  EXPECT_EQ(greyscalePixel(qRgba(255, 255, 255, 128)), qRgba(255, 255, 255, 128));
  QLabel child("x");
  setGreyscale(&child, true);
  EXPECT_NE(dynamic_cast<GreyscaleEffect*>(child.graphicsEffect()), nullptr);
  setGreyscale(&child, false);
  // Switching off takes the effect away from the widget instead of leaving a disabled one in
  // place.
  EXPECT_EQ(child.graphicsEffect(), nullptr);
}

TEST_F(ViewsTest, ByteSizesAndTrafficUsage) {
  struct Size {
    qint64 bytes;
    const char* text;
  };
  // Steps are 1024, with at most one decimal and no trailing .0. 1023 is still bytes, and TB is
  // the largest unit, so 1024 to the power of 5 reads 1024 TB.
  for (const Size& s : {Size{0, "0 B"}, Size{1023, "1023 B"}, Size{1536, "1.5 KB"}, Size{1048576, "1 MB"},
                        Size{1073741824, "1 GB"}, Size{1610612736, "1.5 GB"}, Size{1125899906842624, "1024 TB"},
                        Size{13421772800, "12.5 GB"}})
    EXPECT_EQ(formatByteSize(s.bytes).spaced(), s.text) << s.bytes;

  const QColor error(Qt::red);
  struct Ratio {
    qint64 used, total;
    double ratio;
    QColor color;
  };
  const qint64 GB = 1073741824;
  // The ratio is kept within 0 to 1: a total of 0 gives 0 instead of a division by zero, negative
  // use gives 0, and 100 of 80 gives 1. Both colour limits are inclusive: 0.7 is already amber and
  // 0.9 already the error colour, while 0.6999 is still green.
  for (const Ratio& r : {Ratio{0, 0, 0, QColor(0x4C, 0xAF, 0x50)}, Ratio{100 * GB, 80 * GB, 1.0, error},
                         Ratio{-5, 10, 0, QColor(0x4C, 0xAF, 0x50)}, Ratio{7, 10, 0.7, QColor(0xFF, 0xC1, 0x07)},
                         Ratio{6999, 10000, 0.6999, QColor(0x4C, 0xAF, 0x50)}, Ratio{9, 10, 0.9, error}}) {
    EXPECT_DOUBLE_EQ(usedRatio(r.used, r.total), r.ratio) << r.used << "/" << r.total;
    EXPECT_EQ(barColor(usedRatio(r.used, r.total), error), r.color) << r.used << "/" << r.total;
  }
  // Only the ratio is capped. The texts keep the real figures, so use above the total stays
  // readable.
  TrafficUsageBar bar(100 * GB, 80 * GB);
  EXPECT_EQ(bar.usedText(), "Used 100 GB");
  EXPECT_EQ(bar.totalText(), "Total 80 GB");
  // The bar is not rebuilt after the catalog changes, so its texts must be looked up when asked
  // for and not stored at construction.
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  EXPECT_EQ(bar.usedText(), "已用 100 GB");
  EXPECT_EQ(bar.totalText(), "共 80 GB");
}

TEST_F(ViewsTest, SubscriptionUsage) {
  const qint64 GB = 1073741824;
  // Without a known total there is nothing to measure against, so a total of 0 gives the empty box
  // even though some traffic was used.
  SubscriptionUsageBar none(std::nullopt), zero(SubscriptionUsage{1, 1, 0, 0});
  EXPECT_TRUE(none.isEmptyBox());
  EXPECT_TRUE(zero.isEmptyBox());
  // The first two values are added and set against the third: 1 + 1.5 = 2.5 of 10 GB, a ratio of
  // 0.25. A 0 in the last place means no expiry date.
  SubscriptionUsageBar bar(SubscriptionUsage{GB, GB + GB / 2, 10 * GB, 0});
  EXPECT_DOUBLE_EQ(bar.ratio(), 0.25);
  EXPECT_EQ(bar.text(), "2.5GB / 10GB · Long term effective");
  SubscriptionUsageBar over(SubscriptionUsage{20 * GB, 0, 10 * GB, 1767225600});
  EXPECT_DOUBLE_EQ(over.ratio(), 1.0);
  // The expected date is built in local time, so the test does not depend on the time zone it runs
  // in.
  const QString date = QDateTime::fromSecsSinceEpoch(1767225600).toString("yyyy-MM-dd");
  EXPECT_TRUE(over.text().endsWith(" · " + date));
}

TEST_F(ViewsTest, TrafficChartGeometry) {
  TrafficBarChartSpec spec{{{"1", 0, 0}, {"2", 1, 0}, {"", 100, 50}, {"4", 0, 0, true}}};
  EXPECT_EQ(trafficChartHeight(spec), 110);
  spec.medium = true;
  EXPECT_EQ(trafficChartHeight(spec), 56);
  // Medium is still set here, so compact wins when both are.
  spec.compact = true;
  EXPECT_EQ(trafficChartHeight(spec), 26);
  // The maximum is taken over the sum of an item's two values, here 100 + 50, as they share one
  // column.
  EXPECT_EQ(trafficChartMaximum(spec.items), 150);
  // With no traffic at all the maximum is 1, which keeps it usable as a divisor.
  EXPECT_EQ(trafficChartMaximum({{"", 0, 0}}), 1);
  // A full bar takes 96 of the 110 px. 1 of 150 would be 0.64 px and is raised to 2 so that it can
  // be seen, but 0 stays 0.
  EXPECT_DOUBLE_EQ(trafficSegmentHeight(1, 150, 110), 2);
  EXPECT_DOUBLE_EQ(trafficSegmentHeight(150, 150, 110), 96);
  EXPECT_DOUBLE_EQ(trafficSegmentHeight(0, 150, 110), 0);
  QList<TrafficBarItem> many(48);
  EXPECT_FALSE(trafficChartScrolls({many, {}, {}, false, true}, 100));
  // 48 items need 8 px each, 384 in all, so the chart scrolls at 383 and fits at 384. The last
  // flag, set in the line above, turns scrolling off even at a width of 100.
  EXPECT_TRUE(trafficChartScrolls({many, {}, {}, false, false}, 383));
  EXPECT_FALSE(trafficChartScrolls({many, {}, {}, false, false}, 384));

  QList<int> taps;
  // The callback writes to taps by reference, so taps is declared first and outlives the widget.
  // The 2 is the selected index, and a selection dims the other columns.
  TrafficBarColumns columns({spec.items, 2, [&](int i) { taps << i; }});
  columns.resize(400, columns.sizeHint().height());
  EXPECT_TRUE(columns.isDimmed(0));
  EXPECT_FALSE(columns.isDimmed(2));
  EXPECT_TRUE(columns.hasLabels());
  // Four items on 400 px are 100 px each: x = 250 falls in column 2, and 399, the last pixel,
  // still in column 3 and not past the end.
  QTest::mouseClick(&columns, Qt::LeftButton, {}, QPoint(250, 10));
  QTest::mouseClick(&columns, Qt::LeftButton, {}, QPoint(399, 10));
  EXPECT_EQ(taps, QList<int>({2, 3}));
  // With no selection nothing is dimmed, and with blank labels the height is that of the chart
  // alone.
  TrafficBarColumns unlabelled({{{"", 1, 1}}});
  EXPECT_FALSE(unlabelled.hasLabels());
  EXPECT_FALSE(unlabelled.isDimmed(0));
  EXPECT_EQ(unlabelled.sizeHint().height(), 110);
}

TEST_F(ViewsTest, BadgesAdviceChoiceAndFindings) {
  EXPECT_EQ(badgeText(9), "9");
  EXPECT_EQ(badgeText(10), "9+");
  EXPECT_EQ(badgeText(0), std::nullopt);
  // The pill sits over the icon area's upper right corner, 2 px outside it.
  std::unique_ptr<BadgeIcon> none(noticeBadgeIcon(0, Qt::black)), nine(noticeBadgeIcon(9, Qt::black)),
      many(noticeBadgeIcon(12, Qt::black));
  EXPECT_TRUE(none->badgeRect().isEmpty());
  // The icon area is the lowest 28 px of the widget, so its top is found by counting up from the
  // bottom edge.
  const QRectF area(0, nine->height() - 28, 28, 28);
  EXPECT_EQ(nine->badgeRect().topRight(), area.topRight() + QPointF(2, -2));
  EXPECT_EQ(nine->badgeRect().size(), QSizeF(16, 16));
  // A longer text widens the pill to the left, since its upper right corner has to stay where it
  // is for one digit.
  EXPECT_GE(many->badgeRect().width(), 16);
  EXPECT_EQ(many->badgeRect().topRight(), nine->badgeRect().topRight());
  // Level 3 shares the colours of level 2; only level 1 is told apart from them.
  const AdviceColors two = adviceColors(2), three = adviceColors(3);
  EXPECT_EQ(three.foreground, two.foreground);
  EXPECT_EQ(three.background, two.background);
  EXPECT_NE(adviceColors(1).foreground, two.foreground);

  QVariant chosen;
  // The second argument is the row's own value and the third the chosen one. They differ here, so
  // the label has normal weight; in the row below they match and it is bold.
  ChoiceRadioRow row("走代理", "proxy", "direct", [&](QVariant v) { chosen = v; });
  EXPECT_EQ(row.label()->font().weight(), QFont::Normal);
  click(row.label());
  EXPECT_EQ(chosen, QVariant("proxy"));
  ChoiceRadioRow current("走直连", "direct", "direct", {});
  EXPECT_EQ(current.label()->font().weight(), QFont::DemiBold);

  // Both conditions are needed: the finding itself is in the list, and so is windows_core_missing.
  // The two lines below each lack one of them.
  EXPECT_TRUE(isUndismissableFinding("a", {"a", "windows_core_missing"}));
  EXPECT_FALSE(isUndismissableFinding("a", {"b", "windows_core_missing"}));
  EXPECT_FALSE(isUndismissableFinding("a", {"a", "other"}));
}

TEST_F(ViewsTest, OverflowTooltipOnlyWhenCutAndInterleaving) {
  OverflowTooltipText text("日本 东京 01 高速专线", window.get());
  // A hidden widget receives its resize event only once it is shown, so the text is shown before
  // its width is changed.
  text.show();
  text.resize(1000, 20);
  EXPECT_FALSE(text.isCut());
  EXPECT_EQ(text.toolTip(), "");
  text.resize(40, 20);
  EXPECT_TRUE(text.isCut());
  EXPECT_EQ(text.toolTip(), "日本 东京 01 高速专线");
  // The separator goes between items and not at the ends, so one item or none comes back without
  // any.
  EXPECT_EQ(interleaveWithSeparator<int>({1, 2, 3}, 0), (std::vector<int>{1, 0, 2, 0, 3}));
  EXPECT_EQ(interleaveWithSeparator<int>({1}, 0), (std::vector<int>{1}));
  EXPECT_TRUE(interleaveWithSeparator<int>({}, 0).empty());
}

// Records the flags of each call and applies nothing, so a test can see who was asked to apply and
// how.
class FakeApplier : public ProfileApplyPort {
 public:
  void applyProfile(bool force, bool silence) override { calls << qMakePair(force, silence); }
  QList<QPair<bool, bool>> calls;
};

// The co_return is not reached, but it makes this a coroutine. The exception is then kept in the
// task and thrown at whoever awaits it; a plain function would throw at the call, before the guard
// has a task.
QCoro::Task<int> failing() {
  throw std::runtime_error("disk full");
  co_return 0;
}
QCoro::Task<int> working() { co_return 7; }

TEST_F(ViewsTest, GuardedActionsReportFailuresAndOfferRetry) {
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});  // checked against the Chinese texts
  ToastHost host;
  // The service needs a host before the first failure, as the toasts are read back from that host.
  context.service<ToastService>().setHost(&host);
  FakeApplier applier;
  test::LogCapture logs;
  int before = 0, after = 0;
  GuardOptions options{.before = [&] { ++before; }, .after = [&] { ++after; }, .label = QString("save")};
  EXPECT_EQ(test::waitRethrow(runGuardedWithFeedback<int>(&applier, working, options)), std::optional<int>(7));
  // A failure comes back as an empty result and not as an exception; before and after run in both
  // cases, so each counter ends at 2.
  EXPECT_EQ(test::waitRethrow(runGuardedWithFeedback<int>(&applier, failing, options)), std::nullopt);
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 2);
  EXPECT_TRUE(logs.contains("save ===> disk full", LogLevel::warning));
  // The successful run shows no toast. No classifier is installed yet, so the failure is told by
  // the exception's own text and has no action.
  ASSERT_EQ(host.shown().size(), 1);
  EXPECT_EQ(host.shown().first().text, "disk full");
  EXPECT_FALSE(host.shown().first().action);
  host.hideCurrent();

  // Maps any exception to one text and asks for a retry, so the toast no longer shows the
  // exception's text.
  const GuardClassifier retried = [](std::exception_ptr) {
    return std::optional<GuardFeedback>(GuardFeedback{"应用失败", true});
  };
  context.install<GuardFeedbackService>(std::make_unique<GuardFeedbackService>(nullptr, retried));
  test::waitRethrow(runGuardedWithFeedback<int>(&applier, failing));
  ASSERT_EQ(host.shown().size(), 1);
  EXPECT_EQ(host.shown().first().text, "应用失败");
  ASSERT_TRUE(host.shown().first().action);
  EXPECT_EQ(host.shown().first().action->label, "重试");
  host.pressAction(host.shown().first().id);
  // The retry does not run the failed task again but calls applyProfile, with force and silence
  // both true.
  EXPECT_EQ(applier.calls, (QList<QPair<bool, bool>>{{true, true}}));
  // A caller that hands no apply gets the installed one.
  host.hideCurrent();
  FakeApplier installed;
  context.install<GuardFeedbackService>(std::make_unique<GuardFeedbackService>(&installed, retried));
  test::waitRethrow(runGuardedWithFeedback<int>(nullptr, failing));
  ASSERT_TRUE(host.shown().first().action);
  host.pressAction(host.shown().first().id);
  EXPECT_EQ(installed.calls, (QList<QPair<bool, bool>>{{true, true}}));
  // Once removed, a failure is told by its text and offers no retry.
  host.hideCurrent();
  context.remove<GuardFeedbackService>();
  test::waitRethrow(runGuardedWithFeedback<int>(nullptr, failing));
  ASSERT_EQ(host.shown().size(), 1);
  EXPECT_EQ(host.shown().first().text, "disk full");
  EXPECT_FALSE(host.shown().first().action);

  // With rethrow set the exception reaches the caller, who then has to handle it.
  EXPECT_THROW(test::waitRethrow(runGuardedWithFeedback<int>(&applier, failing, {.rethrow = true})),
               std::runtime_error);
  EXPECT_EQ(preparationFeedback().text, "线路配置暂时无法准备，请稍后重试");
  EXPECT_FALSE(preparationFeedback().retry);
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

TEST_F(ViewsTest, SettingsExtras) {
  ExtendingActionButton button(IconName::add, "Add", false);
  EXPECT_EQ(button.text(), "");
  button.setExtended(true);
  EXPECT_EQ(button.text(), "Add");

  std::unique_ptr<QLabel> generic(iconFromBytes({}, 32));
  EXPECT_EQ(generic->size(), QSize(32, 32));
  EXPECT_FALSE(generic->pixmap().isNull());
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  std::unique_ptr<QLabel> decoded(iconFromBytes(png, 32));
  // The 4 px image is scaled up to 32, so the middle pixel is blue only if the bytes were really
  // decoded.
  EXPECT_EQ(decoded->pixmap().toImage().pixelColor(16, 16), QColor(Qt::blue));
  std::unique_ptr<QLabel> junk(iconFromBytes("not an image", 32));
  EXPECT_NE(junk->pixmap().toImage().pixelColor(16, 16), QColor(Qt::blue));

  FadeScaleSwitcher switcher(window.get());
  switcher.resize(100, 50);
  // A QPointer turns null when its object is destroyed, which is how the end of the replaced child
  // is seen.
  QPointer<QLabel> first = new QLabel("a");
  switcher.setChild(first);
  switcher.setChild(new QLabel("b"));
  // deleteLater waits for an event loop, and none runs here, so the pending deletions are
  // delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(static_cast<QLabel*>(switcher.child())->text(), "b");
}

// A widget with a click of its own around a card.
class ClickCounter : public QWidget {
 public:
  int clicks = 0;

 protected:
  // Qt passes a mouse event on to the parent as long as the child ignores it, so a release arrives
  // here only if the card did not take it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) ++clicks;
  }
};

TEST_F(ViewsTest, ACardWithoutATapLetsTheClickThroughToTheWidgetAroundIt) {
  struct Case {
    const char* card;
    bool withTap;
  };
  for (const Case c : {Case{"shared", false}, Case{"shared", true}, Case{"selectable", false},
                       Case{"selectable", true}}) {
    SCOPED_TRACE(std::string(c.card) + (c.withTap ? " with a tap" : " without a tap"));
    ClickCounter around;
    around.resize(300, 120);
    int taps = 0;
    std::function<void()> tap;
    // Without a tap the function stays empty, and an empty function is how a card is told that it
    // has none.
    if (c.withTap) tap = [&] { ++taps; };
    auto* content = new QLabel(QStringLiteral("body"));
    // The two card types share no common pointer type for the conditional, so the first is cast to
    // QWidget and the second converts to it.
    QWidget* card = std::string(c.card) == "shared"
                        ? static_cast<QWidget*>(new SharedCard(content, tap, &around))
                        : new SelectableCard(content, SelectableCard::Kind::filled, false, tap, nullptr, 14, &around);
    card->setGeometry(10, 10, 280, 100);
    around.show();
    // Lets the show and the layout take effect, so that the label has its place before it is
    // clicked.
    QApplication::processEvents();
    // The click lands on the label inside the card and has to climb through the card to reach the
    // counter.
    QTest::mouseClick(content, Qt::LeftButton);
    EXPECT_EQ(taps, c.withTap ? 1 : 0);
    EXPECT_EQ(around.clicks, c.withTap ? 0 : 1) << "the widget around the card hears only what the card does not take";
  }
}

}  // namespace
}  // namespace quorvex
