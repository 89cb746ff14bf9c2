// The cached network image view against a fake cache, the data-URL
// decoder, the package icon's failure box and the app icon cache.
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include "kit_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "ui_common/views/remote_image.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// The platform cache is the edge: answers come from a table.
class FakeCache : public ImageCachePort {
 public:
  // The call is recorded before the failure is raised, so a failed lookup still counts as asked.
  // The exception travels in the task and reaches the caller when it awaits the result.
  QCoro::Task<std::optional<Entry>> lookup(QString url) override {
    lookups << url;
    if (failLookup) throw std::runtime_error("cache broken");
    // An address missing from the table yields a default optional, that is std::nullopt, which
    // stands for a cache miss.
    co_return cached.value(url);
  }
  QCoro::Task<Entry> download(QString url) override {
    downloads << url;
    if (failDownload) throw std::runtime_error("offline");
    // An address missing from the table still gives an entry, but with an empty path. The expiry
    // comes from the system clock, seven days ahead.
    co_return Entry{downloaded.value(url), QDateTime::currentDateTime().addDays(7)};
  }
  QMap<QString, std::optional<Entry>> cached;
  QMap<QString, QString> downloaded;
  QStringList lookups, downloads;
  bool failLookup = false, failDownload = false;
};

class RemoteImageTest : public test::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    png = dir.filePath("a.png");
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(png));
    svg = dir.filePath("b.svg");
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is closed, and so flushed to disk, when f goes out of scope at the end of SetUp.
    f.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8"/></svg>)");
  }
  // Builds a 40 × 40 view and settles before returning, so that callers can check the outcome at
  // once. The window owns the view, and callers must not delete it.
  ImageCacheWidget* view(const QString& url) {
    auto* w = new ImageCacheWidget(&cache, url, new QLabel("…"), window.get());
    w->resize(40, 40);
    w->show();
    settle();
    return w;
  }
  QTemporaryDir dir;
  QString png, svg;
  FakeCache cache;
};

TEST_F(RemoteImageTest, EmptyUrlAsksNothing) {
  auto* w = view("");
  EXPECT_TRUE(w->showsPlaceholder());
  EXPECT_TRUE(cache.lookups.isEmpty());
}

TEST_F(RemoteImageTest, FreshCacheEntryIsShownWithoutDownloadAndExpiredOneIsReplaced) {
  const QDateTime now = appClock().now();
  // Sixty seconds on either side of now separate the two cases: this entry is still valid, the
  // later one has run out.
  cache.cached["https://x/a.png"] = ImageCachePort::Entry{png, now.addSecs(60)};
  auto* fresh = view("https://x/a.png");
  EXPECT_EQ(fresh->shownFile(), png);
  EXPECT_FALSE(fresh->showsPlaceholder());
  EXPECT_TRUE(cache.downloads.isEmpty());

  const QString newer = dir.filePath("c.png");
  // The copy has the same pixels under another path, so shownFile() can tell the downloaded file
  // from the expired one.
  QFile::copy(png, newer);
  cache.cached["https://x/old.png"] = ImageCachePort::Entry{png, now.addSecs(-60)};
  cache.downloaded["https://x/old.png"] = newer;
  auto* stale = view("https://x/old.png");
  // The list covers both views, so a download for the fresh address would show up here too.
  EXPECT_EQ(cache.downloads, QStringList({"https://x/old.png"}));
  EXPECT_EQ(stale->shownFile(), newer);
}

TEST_F(RemoteImageTest, SvgOnlyByItsLowerCaseEndingAndFailuresAreLogged) {
  // Neither address is in the cache table, so both are downloaded, and both lead to the same valid
  // file. Only the case of the ending in the address can make the results differ.
  cache.downloaded["https://x/b.svg"] = svg;
  cache.downloaded["https://x/b.SVG"] = svg;
  EXPECT_FALSE(view("https://x/b.svg")->showsPlaceholder());
  EXPECT_TRUE(view("https://x/b.SVG")->showsPlaceholder());

  test::LogCapture logs;
  cache.failLookup = true;
  cache.failDownload = true;
  // A failed lookup is not the end: the view goes on to the download, which is why one view leaves
  // two log lines.
  EXPECT_TRUE(view("https://x/none.png")->showsPlaceholder());
  EXPECT_TRUE(logs.contains("ImageCacheWidget cache lookup failed: https://x/none.png, error: cache broken"));
  EXPECT_TRUE(logs.contains("ImageCacheWidget download failed: https://x/none.png, error: offline"));
}

// What an image declares does not size its pixmap: an SVG of 20000 × 20000
// in a view not yet laid out, a large raster, and a file over the cap.
TEST_F(RemoteImageTest, ImagesAreDrawnWithinTheViewOrTheBoundAndOversizedFilesAreNotDrawn) {
  const QString huge = dir.filePath("huge.svg");
  QFile f(huge);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"><rect width="20000" height="20000"/></svg>)");
  // Closing flushes the bytes; f itself lives until the end of the test, after the views have read
  // the file.
  f.close();
  const QString wide = dir.filePath("wide.png");
  QImage big(3000, 1500, QImage::Format_RGB32);
  big.fill(Qt::blue);
  ASSERT_TRUE(big.save(wide));
  const QString heavy = dir.filePath("heavy.png");
  QFile h(heavy);
  ASSERT_TRUE(h.open(QIODevice::WriteOnly));
  h.write(test::readBytes(png));
  // The front of the file is a complete PNG, so it would decode despite the zeros after it. The
  // padding alone equals the cap, so the total exceeds it by the size of the PNG, and only the
  // size check can refuse the file.
  h.write(QByteArray(kMaxImageBytes, '\0'));
  h.close();
  cache.downloaded["https://x/huge.svg"] = huge;
  cache.downloaded["https://x/wide.png"] = wide;
  cache.downloaded["https://x/heavy.png"] = heavy;

  // The expected sizes keep the proportions. The 3000 × 1500 raster in a 40 × 40 view becomes 40
  // wide and 1500 * 40 / 3000 = 20 high; with no view size, its longer side is held to
  // kMaxImageSide and the other is half of that.
  const struct {
    const char* url;
    QSize viewSize;
    QSize shown;  // empty: the placeholder
  } cases[] = {
      {"https://x/huge.svg", QSize(0, 0), QSize(kMaxImageSide, kMaxImageSide)},
      {"https://x/huge.svg", QSize(40, 40), QSize(40, 40)},
      {"https://x/wide.png", QSize(0, 0), QSize(kMaxImageSide, kMaxImageSide / 2)},
      {"https://x/wide.png", QSize(40, 40), QSize(40, 20)},
      {"https://x/heavy.png", QSize(40, 40), QSize()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto* w = new ImageCacheWidget(&cache, c.url, new QLabel("…"), window.get());
    // A fixed size keeps the 0 × 0 cases at zero, which view() could not do because it resizes to
    // 40 × 40.
    w->setFixedSize(c.viewSize);
    w->show();
    settle();
    // A default QSize is -1 × -1 and counts as empty, so that row expects the placeholder.
    EXPECT_EQ(w->showsPlaceholder(), c.shown.isEmpty());
    if (c.shown.isEmpty()) continue;
    QLabel* picture = nullptr;
    // The placeholder is a QLabel as well, but it has no pixmap, so the label with one is the
    // picture.
    for (QLabel* label : w->findChildren<QLabel*>())
      if (!label->pixmap().isNull()) picture = label;
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), c.shown);
  }
}

TEST_F(RemoteImageTest, DataUrlsAndPackageIconFailures) {
  EXPECT_EQ(decodeDataUrlImage("data:image/png;base64,aGVsbG8="), QByteArray("hello"));
  // A marker with nothing after it is no image, rather than an empty byte array.
  EXPECT_EQ(decodeDataUrlImage("data:image/png;base64,"), std::nullopt);
  EXPECT_EQ(decodeDataUrlImage("no marker here"), std::nullopt);
  // QByteArray::fromBase64 skips illegal characters by default and would return some bytes here,
  // so the decoder has to be stricter than a plain call.
  EXPECT_EQ(decodeDataUrlImage("base64,@@not base64@@"), std::nullopt);

  test::LogCapture logs;
  PackageIconFailures failures;
  std::unique_ptr<QWidget> a(failures.failed("com.a", "bad", "trace"));
  // The same failure again still yields a box of its own, while the log keeps a single line.
  std::unique_ptr<QWidget> b(failures.failed("com.a", "bad", "trace"));
  EXPECT_EQ(a->size(), QSize(42, 42));
  EXPECT_EQ(logs.count("[package-icon] render failed: packageName=com.a error=bad"), 1);
}

// The app icon cache with a loader at the edge (this desktop has none).
class AppIconTest : public RemoteImageTest {
 protected:
  QByteArray pngBytes() {
    QFile file(png);
    // ASSERT_TRUE needs a function returning void, so this one can only use EXPECT_TRUE.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }
  // Several passes let work queued during one pass run in the next. No clock is advanced here, so
  // timeouts move only when a test advances its clock.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(AppIconTest, TwoViewsOfOnePackageShareOneLoadAndAnEmptyNameNeverLoads) {
  QStringList asked;
  AppIconCache cache([&](QString name) -> QCoro::Task<AppIcon> {
    asked << name;
    co_return pngBytes();
  });
  AppIconImage first("com.a", &cache);
  // The second view arrives while the first load is still pending and joins it, so the loader
  // hears the name once.
  AppIconImage second("com.a", &cache);
  AppIconImage none("", &cache);
  EXPECT_FALSE(first.hasIcon()) << "the loader runs later, not inside the start";
  settle();
  EXPECT_EQ(asked, QStringList{"com.a"});
  EXPECT_TRUE(first.hasIcon());
  EXPECT_TRUE(second.hasIcon());
  EXPECT_FALSE(none.hasIcon());
  EXPECT_EQ(first.size(), QSize(42, 42));
  // A kept icon shows at once and loads nothing more.
  AppIconImage third("com.a", &cache);
  // There is no settle() before this check: the icon must be there as soon as the view is
  // constructed.
  EXPECT_TRUE(third.hasIcon());
  EXPECT_EQ(cache.loaderRuns(), 1);
}

TEST_F(AppIconTest, ALoaderThatNeverAnswersGivesNoIconAfterTenSecondsAndIsLogged) {
  test::FakeClock clock;
  Completer<AppIcon> never;
  AppIconCache cache([&](QString) -> QCoro::Task<AppIcon> { co_return co_await never.task(); }, &clock);
  test::LogCapture logs;
  AppIconImage view("com.slow", &cache);
  settle();
  clock.advance(9999ms);
  settle();
  // The result has two layers. An empty outer optional means no answer yet; a filled one holding
  // std::nullopt means the load ended without an icon. The change comes at 9999 + 1 = 10000 ms.
  EXPECT_FALSE(cache.loaded("com.slow").has_value()) << "still waiting";
  clock.advance(1ms);
  settle();
  ASSERT_TRUE(cache.loaded("com.slow").has_value());
  EXPECT_EQ(*cache.loaded("com.slow"), std::nullopt);
  EXPECT_FALSE(view.hasIcon());
  EXPECT_TRUE(logs.contains("[package-icon] load failed: packageName=com.slow error=timed out"));
  // The loader is still suspended on this completer after the timeout, so it is given its answer
  // at last.
  never.complete(pngBytes());
}

TEST_F(AppIconTest, ARenderFailureIsLoggedOncePerPackageAndLeavesTheBoxEmpty) {
  // The load itself succeeds; the bytes fail only when they are turned into a picture, so this is
  // logged as a render failure and not as a load failure.
  AppIconCache cache([](QString) -> QCoro::Task<AppIcon> { co_return QByteArray("not an image"); });
  test::LogCapture logs;
  // The first view is destroyed before the second is made, so the memory of having logged the
  // package must live outside the view.
  for (int i = 0; i < 2; ++i) {
    AppIconImage view("com.broken", &cache);
    view.show();
    settle();
    view.repaint();
    settle();
    EXPECT_FALSE(view.hasIcon()) << i;
  }
  EXPECT_EQ(logs.count("[package-icon] render failed: packageName=com.broken"), 1);
}

TEST_F(AppIconTest, OnThisDesktopEveryViewIsAnEmptyBoxAndNothingIsLogged) {
  AppIconCache cache;
  test::LogCapture logs;
  AppIconImage view("com.tencent.mm", &cache);
  view.show();
  settle();
  view.repaint();
  EXPECT_FALSE(view.hasIcon());
  EXPECT_EQ(view.size(), QSize(42, 42));
  // The prefix is shared by the load and render messages, so a count of zero rules out both.
  EXPECT_EQ(logs.count("[package-icon]"), 0);
}

}  // namespace
}  // namespace quorvex
