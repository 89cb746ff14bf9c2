// The connections, requests and logs pages on real widgets: the shared
// filter, keyword chips, closing through the core port with a resample of
// the real sampler, the follow toggles, the details rows, the level filter,
// the export file and the empty views.
#include <cmath>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QPaintEvent>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QToolButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <deque>
#include <QStyleOptionViewItem>

#include "ui_common/theme/theme.h"
#include "proxies_fixture.h"
#include "screens/proxies/connection_view.h"
#include "screens/proxies/connections_page.h"
#include "screens/proxies/logs_page.h"
#include "core/detail/json_line.h"
#include "foundation/async/shared_task.h"
#include "foundation/job_heap.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/resident_mapping.h"
#include "support/wait.h"
#include "traffic/connections_sampler.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex::test {
namespace {

TrackerInfo record(QString id, QString host, QString ip, QStringList chains, QString process = {}) {
  TrackerInfo r;
  r.id = std::move(id);
  r.start = QDateTime::fromMSecsSinceEpoch(FakeClock::kDefaultWallMs - 120'000);
  r.metadata.network = QStringLiteral("tcp");
  r.metadata.host = std::move(host);
  r.metadata.destinationIP = std::move(ip);
  r.metadata.destinationPort = QStringLiteral("443");
  r.metadata.process = std::move(process);
  r.chains = QList<QString>(chains.cbegin(), chains.cend());
  r.rule = QStringLiteral("Match");
  return r;
}

QStringList ids(const QList<TrackerInfo>& records) {
  QStringList out;
  for (const TrackerInfo& r : records) out << r.id;
  return out;
}

// Every thread of the process-wide pool kept busy until let go: work
// started meanwhile waits in the queue, however fast the machine.
class HeldWorkers {
 public:
  HeldWorkers() {
    QThreadPool& pool = *QThreadPool::globalInstance();
    count_ = pool.maxThreadCount();
    for (int i = 0; i < count_; ++i)
      pool.start([started = started_, release = release_] {
        started->release();
        release->acquire();
      });
    held_ = started_->tryAcquire(count_, 30'000);
  }
  ~HeldWorkers() { letGo(); }
  bool held() const { return held_; }
  void letGo() { release_->release(std::exchange(count_, 0)); }

 private:
  std::shared_ptr<QSemaphore> started_ = std::make_shared<QSemaphore>();
  std::shared_ptr<QSemaphore> release_ = std::make_shared<QSemaphore>();
  int count_ = 0;
  bool held_ = false;
};

TEST(ConnectionView, FilterByKeywordsAndQuery) {
  AppContext context;
  const QList<TrackerInfo> records = {
      record("a", "video.example", "10.0.0.1", {"HK", "Main"}, "firefox"),
      record("b", "", " 10.0.0.2", {"JP"}, "curl"),
      record("c", "mail.example", "10.0.0.3", {"HK"}),
  };
  struct Case {
    const char* name;
    QStringList keywords;
    QString query;
    QStringList expected;
  };
  const QList<Case> cases = {
      {"chain keyword", {"HK"}, "", {"a", "c"}},
      {"process keyword", {"curl"}, "", {"b"}},
      {"two keywords must both hold", {"HK", "Main"}, "", {"a"}},
      {"unknown keyword hides all", {"tcp"}, "", {}},
      {"host, trimmed query", {}, "  VIDEO ", {"a"}},
      {"chains joined", {}, "hkmain", {"a"}},
      {"blank-led query meets only an IP holding the blank", {}, " 10.0.0", {"b"}},
      {"trimmed query for the rest", {}, " firefox", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(filterConnections(records, c.keywords, c.query)), c.expected);
  }
}

TEST(ConnectionView, RowTextsAndDetails) {
  AppContext context;
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  TrackerInfo r = record("a", "", "1.2.3.4", {"HK"});
  r.metadata.uid = 1000;
  r.metadata.process = QStringLiteral("curl");
  r.upload = 2048;
  r.download = 1024 * 1024;
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(FakeClock::kDefaultWallMs);
  EXPECT_EQ(connectionTitle(r), QStringLiteral("tcp://1.2.3.4:443"));
  EXPECT_EQ(connectionSubtitle(r, true, now), QStringLiteral("2 minutes ago · curl(1000) · 2 KB ↑ 1 MB ↓"));
  EXPECT_EQ(connectionSubtitle(r, false, now), QStringLiteral("2 minutes ago · curl(1000)"));
  QStringList labels;
  for (const DetailRow& row : connectionDetails(r, true)) labels << row.label + "=" + row.value;
  EXPECT_TRUE(labels.contains(QStringLiteral("Upload=2 KB")));  // no speed, no "/s"
  EXPECT_TRUE(labels.contains(QStringLiteral("Destination=1.2.3.4:443")));
  EXPECT_FALSE(labels.join(",").contains(QStringLiteral("Host=")));
  r.uploadSpeed = 512;
  EXPECT_TRUE(connectionSubtitle(r, true, now).endsWith(QStringLiteral("512 B/s ↑ 0 B/s ↓")));
  labels.clear();
  for (const DetailRow& row : connectionDetails(r, false)) labels << row.label;
  EXPECT_FALSE(labels.contains(QStringLiteral("Upload")));
}

class ConnectionsPageTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    sampler = std::make_shared<ConnectionsSampler>(
        [this]() -> QCoro::Task<QString> {
          ++fetches;
          co_return QString();
        },
        *clock, warnings);
  }
  RateLimitedWarning warnings{QStringLiteral("[test] ")};
  std::shared_ptr<ConnectionsSampler> sampler;
  int fetches = 0;
  QStringList closed;
  std::optional<bool> closeAnswer = true;
  ProxiesPorts ports{
      .closeConnection = [this](QString id) -> QCoro::Task<bool> {
        closed << id;
        if (!closeAnswer) throw std::runtime_error("link down");
        co_return *closeAnswer;
      },
  };
};

TEST_F(ConnectionsPageTest, ShowsTheSamplerListSearchesAndAddsChipKeywordsOnce) {
  ConnectionsPage page(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  EXPECT_TRUE(page.emptyShown());
  // The empty state says there is nothing, not only the page's name.
  QStringList texts;
  for (const QLabel* label : page.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("No connections yet"))) << texts.join('|').toStdString();
  sampler->publish({record("a", "video.example", "1.1.1.1", {"HK", "Main"}), record("b", "mail.example", "2.2.2.2", {"JP"})});
  EXPECT_EQ(ids(page.model()->records()), QStringList({"a", "b"}));
  page.setQuery(QStringLiteral("mail"));
  EXPECT_EQ(ids(page.model()->records()), QStringList({"b"}));
  page.setQuery({});

  page.resize(700, 500);
  page.show();
  settle();
  // A tap on the first row's first chip, twice.
  const QModelIndex first = page.model()->index(0);
  const QRect row = page.list()->visualRect(first);
  const QRect chip = page.delegate()->chipRects(row, {"HK", "Main"}).first();
  QTest::mouseClick(page.list()->viewport(), Qt::LeftButton, {}, chip.center());
  settle();
  EXPECT_EQ(page.viewState().keywords, QStringList({"HK"}));
  EXPECT_EQ(page.scaffold()->keywords(), QStringList({"HK"}));
  page.addKeyword(QStringLiteral("HK"));
  EXPECT_EQ(page.viewState().keywords, QStringList({"HK"}));
  EXPECT_EQ(ids(page.model()->records()), QStringList({"a"}));
}

// Each second's sample is compared with the rows on a worker and reaches
// them as a diff, never a reset: gone
// connections leave as removed rows (a few gaps one by one, many at once as
// one layout change), kept ones change in place, new ones follow at the
// end, and only the changed and new rows have their subtitles measured
// again. A sample that repeats an id is shown anew.
TEST_F(ConnectionsPageTest, ASampleReachesTheRowsAsADiff) {
  ConnectionsPage page(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  page.resize(700, 500);
  page.show();
  auto sample = [](int count, const std::function<QString(int)>& idOf) {
    QList<TrackerInfo> out;
    for (int i = 0; i < count; ++i)
      out << record(idOf(i), QStringLiteral("h%1.example").arg(i), "10.0.0.1", {"HK"});
    return out;
  };
  QList<TrackerInfo> first = sample(40, [](int i) { return QStringLiteral("c%1").arg(i); });
  sampler->publish(first);
  settle();
  QSignalSpy resets(page.model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(page.model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removals(page.model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy layouts(page.model(), &QAbstractItemModel::layoutChanged);
  QSignalSpy changes(page.model(), &QAbstractItemModel::dataChanged);
  struct Case {
    const char* name;
    std::function<QList<TrackerInfo>(QList<TrackerInfo>)> next;
    int removals, layouts, inserts, changes;
    quint64 measured;  // at most
  };
  const QList<Case> cases = {
      {"unchanged", [](QList<TrackerInfo> l) { return l; }, 0, 0, 0, 0, 0},
      {"one grows, two leave, one comes",
       [](QList<TrackerInfo> l) {
         l[5].upload += 4096;
         l.removeAt(30);
         l.removeAt(3);
         l << record("new", "n.example", "10.0.0.9", {"JP"});
         return l;
       },
       2, 0, 1, 1, 2},
      {"every other one leaves",
       [](QList<TrackerInfo> l) {
         QList<TrackerInfo> out;
         for (int i = 0; i < l.size(); ++i)
           if (i % 2) out << l.at(i);
         return out;
       },
       0, 1, 0, 0, 0},
  };
  QList<TrackerInfo> current = first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (QSignalSpy* spy : {&inserts, &removals, &layouts, &changes}) spy->clear();
    const quint64 measuredBefore = page.model()->measurements();
    current = c.next(current);
    sampler->publish(current);
    ASSERT_TRUE(eventually([&] { return !page.diffPending(); }));
    settle();
    EXPECT_EQ(ids(page.model()->records()), ids(current));
    EXPECT_EQ(page.model()->records(), current);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(removals.size(), c.removals);
    EXPECT_EQ(layouts.size(), c.layouts);
    EXPECT_EQ(inserts.size(), c.inserts);
    EXPECT_EQ(changes.size(), c.changes);
    EXPECT_LE(page.model()->measurements() - measuredBefore, c.measured);
  }
  // Samples that come while one is being compared: the rows end at the
  // latest, through the diff.
  for (QSignalSpy* spy : {&inserts, &removals, &layouts, &changes}) spy->clear();
  QList<TrackerInfo> second = current, third = current;
  second.removeFirst();
  third.removeLast();
  third << record("late", "l.example", "10.0.0.8", {"HK"});
  {
    HeldWorkers held;
    ASSERT_TRUE(held.held());
    sampler->publish(second);
    EXPECT_TRUE(page.diffPending());
    sampler->publish(third);
  }
  ASSERT_TRUE(eventually([&] { return !page.diffPending(); }));
  // A row back from the second sample's gap follows at the end.
  QStringList shownIds = ids(page.model()->records()), thirdIds = ids(third);
  shownIds.sort();
  thirdIds.sort();
  EXPECT_EQ(shownIds, thirdIds);
  for (const TrackerInfo& r : page.model()->records())
    EXPECT_TRUE(third.contains(r)) << r.id.toStdString() << " holds the latest values";
  EXPECT_EQ(resets.size(), 0);
  EXPECT_GE(inserts.size(), 1);
  // A search typed while a sample is compared applies to that sample too.
  sampler->publish(current);
  page.setQuery(QStringLiteral("h1"));
  ASSERT_TRUE(eventually([&] { return !page.diffPending(); }));
  EXPECT_EQ(ids(page.model()->records()), ids(filterConnections(current, {}, QStringLiteral("h1"))));
  page.setQuery({});
  const int resetsBefore = int(resets.size());
  QList<TrackerInfo> twice = current;
  twice << current.first();
  sampler->publish(twice);
  ASSERT_TRUE(eventually([&] { return !page.diffPending(); }));
  EXPECT_EQ(resets.size(), resetsBefore + 1);
  EXPECT_EQ(page.model()->rowCount(), int(twice.size()));
}

// Rows are painted from images of their texts and chips. After a sample,
// or a new scheme or text size, the changed rows are painted again and the
// list looks as a page showing the same rows afresh: no row keeps the image
// of an old value, colour or size.
TEST_F(ConnectionsPageTest, ShownRowsPaintTheirLatestValuesColoursAndSizes) {
  struct Painted : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  };
  QList<TrackerInfo> rows;
  for (int i = 0; i < 5; ++i)
    rows << record(QStringLiteral("c%1").arg(i), QStringLiteral("h%1.example").arg(i), "10.0.0.1",
                   {i % 2 ? "HK" : "JP", "Main"}, "firefox");
  // Room for every row: the list compared is the whole list.
  ConnectionsPage page(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  page.setGeometry(0, 0, 700, 900);
  window->show();
  sampler->publish(rows);
  settle();
  auto freshLook = [&](const QList<TrackerInfo>& shown) {
    auto other = std::make_shared<ConnectionsSampler>([]() -> QCoro::Task<QString> { co_return QString(); }, *clock,
                                                      warnings);
    ConnectionsPage fresh(ConnectionsPage::Kind::connections, state, other, ports, window.get());
    fresh.setGeometry(0, 0, 700, 900);
    fresh.show();
    other->publish(shown);
    settle();
    return fresh.list()->viewport()->grab().toImage();
  };
  const Theme& theme = Theme::current();
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<int> repainted;  // rows painted again at least
  };
  const QList<Case> cases = {
      {"two neighbours and one further down move",
       [&] {
         rows[1].upload += 5'000'000;
         rows[2].metadata.host = QStringLiteral("renamed.example");
         rows[4].chains = {QStringLiteral("SG")};
         sampler->publish(rows);
       },
       {1, 2, 4}},
      {"the dark scheme",
       [&] { Theme::current().configure(theme.seed(), theme.variant(), Brightness::dark, theme.textScale()); },
       {}},
      {"larger text",
       [&] { Theme::current().configure(theme.seed(), theme.variant(), Brightness::dark, 1.3); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painted painted;
    page.list()->viewport()->installEventFilter(&painted);
    c.change();
    ASSERT_TRUE(eventually([&] { return !page.diffPending(); }));
    settle();
    page.list()->viewport()->removeEventFilter(&painted);
    for (int row : c.repainted) {
      const QRect shown = page.list()->visualRect(page.model()->index(row)) & page.list()->viewport()->rect();
      EXPECT_TRUE(painted.region.contains(shown)) << "row " << row << " was not painted again";
    }
    EXPECT_EQ(page.model()->records(), rows);
    // The rows keep their heights through a theme change until laid out
    // again; the texts and chips in them are what is compared.
    page.list()->doItemsLayout();
    EXPECT_TRUE(page.list()->viewport()->grab().toImage() == freshLook(rows));
  }
}

// A row is as tall as its text: a subtitle that fits takes one line, a long
// one two; the chips stay at the row's foot either way. A row whose text
// grows while it is shown takes the second line too.
TEST_F(ConnectionsPageTest, ARowTakesTheSubtitleLinesItNeeds) {
  ConnectionsPage page(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  page.resize(700, 500);
  window->show();  // the rows are painted
  page.show();
  sampler->publish({record("short", "a.example", "1.1.1.1", {"HK"}),
                    record("long", "b.example", "2.2.2.2", {"HK"}, QString(QStringLiteral("process-name-")).repeated(12))});
  settle();
  // A new row is laid out on the last measured row's count until it is
  // painted with its own.
  const int line = QFontMetrics(Theme::current().font(TextRole::bodySmall)).height();
  auto rowOf = [&](int row) { return page.list()->visualRect(page.model()->index(row)); };
  EXPECT_TRUE(eventually([&] { return rowOf(1).height() - rowOf(0).height() == line; }));
  const QRect shortRow = rowOf(0);
  const QRect longRow = rowOf(1);
  EXPECT_EQ(longRow.height() - shortRow.height(), line);
  for (const QRect& row : {shortRow, longRow}) {
    const QRect chip = page.delegate()->chipRects(row, {"HK"}).first();
    EXPECT_LE(chip.bottom(), row.bottom());
    EXPECT_GT(chip.top(), row.top() + row.height() / 2) << "the chips sit at the row's foot";
  }
  QList<TrackerInfo> grown = page.model()->records();
  grown[0].metadata.process = QString(QStringLiteral("process-name-")).repeated(12);
  sampler->publish(grown);
  EXPECT_TRUE(eventually([&] { return rowOf(0).height() == longRow.height(); }));
}

// A new text size (or theme) changes the fonts the rows were measured in:
// a subtitle that fitted on one line may need two, and every row takes the
// height its subtitle needs in the new fonts.
TEST_F(ConnectionsPageTest, RowsTakeTheirHeightsAgainAfterAChangeOfTextSize) {
  ConnectionsPage page(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  page.resize(700, 2400);
  window->resize(700, 2400);
  window->show();
  page.show();
  QList<TrackerInfo> rows;
  for (int i = 0; i < 26; ++i)
    rows << record(QStringLiteral("r%1").arg(i), QStringLiteral("h.example"), QStringLiteral("1.1.1.1"), {"HK"},
                   QString(QStringLiteral("proc")).repeated(i + 1));
  sampler->publish(rows);
  settle();
  QListView* list = page.list();
  auto heightOf = [&](int row) { return list->visualRect(page.model()->index(row)).height(); };
  // The subtitles' widths in the fonts of now, against the viewport's.
  const int viewport = list->viewport()->width();
  auto widthOf = [&](int row) {
    return QFontMetrics(Theme::current().font(TextRole::bodySmall))
        .horizontalAdvance(page.model()->index(row).data(ConnectionListModel::SubtitleRole).toString());
  };
  int medium = -1, longest = page.model()->rowCount() - 1;
  for (int row = 0; row < page.model()->rowCount() && medium < 0; ++row)
    if (widthOf(row) > viewport * 0.72 && widthOf(row) < viewport * 0.8) medium = row;
  ASSERT_GE(medium, 0) << "a subtitle that fits now but not at 1.4 times the size";
  ASSERT_GT(widthOf(longest), viewport * 1.2);
  const int line = QFontMetrics(Theme::current().font(TextRole::bodySmall)).height();
  ASSERT_TRUE(eventually([&] { return heightOf(medium) == heightOf(0) && heightOf(longest) == heightOf(0) + line; }))
      << "one line for the medium subtitle, two for the longest";

  Theme& theme = Theme::current();
  theme.configure(theme.seed(), theme.variant(), Brightness::light, 1.4);
  const int wider = QFontMetrics(theme.font(TextRole::bodySmall)).height();
  ASSERT_GT(wider, line);
  EXPECT_TRUE(eventually([&] { return heightOf(medium) == heightOf(longest) && heightOf(longest) == heightOf(0) + wider; }))
      << "heights " << heightOf(0) << ", " << heightOf(medium) << ", " << heightOf(longest) << " with a line of " << wider;
}

// Rows are as wide as the viewport: when the page overfills and its scroll
// bar takes room, no horizontal bar comes, not even for a moment.
TEST_F(ConnectionsPageTest, AnOverfilledPageNeverShowsAHorizontalScrollBar) {
  ConnectionsPage page(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  page.resize(520, 360);
  window->show();
  page.show();
  int shown = 0;
  struct Watch : QObject {
    int* count;
    explicit Watch(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Show) ++*count;
      return false;
    }
  } watch(&shown);
  page.list()->horizontalScrollBar()->installEventFilter(&watch);
  QList<TrackerInfo> rows;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 10; ++j) {
      const int n = i * 10 + j;
      rows << record(QStringLiteral("r%1").arg(n), QStringLiteral("host-%1.example").arg(n), QStringLiteral("1.1.1.1"),
                     {"HK", "Main"}, n % 4 == 0 ? QString(QStringLiteral("process-name-")).repeated(4) : QString());
    }
    sampler->publish(rows);
    settle();
  }
  ASSERT_TRUE(eventually([&] { return page.list()->verticalScrollBar()->isVisible(); })) << "the page overfills";
  EXPECT_TRUE(eventually([&] {
    const QRect last = page.list()->visualRect(page.model()->index(page.model()->rowCount() - 1));
    return last.width() == page.list()->viewport()->width();
  })) << "the rows fit the narrowed viewport";
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(page.list()->horizontalScrollBar()->isVisible());
}

TEST_F(ConnectionsPageTest, ClosingOneCallsTheCoreLogsAFalseAnswerAndResamples) {
  LogCapture logs;
  ConnectionsPage page(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  settle();
  // The first sample is read on a worker; a resample asked while it is in
  // flight is dropped, so the count starts once it landed.
  ASSERT_TRUE(eventually([&] { return !sampler->fetchInFlight(); }));
  const int before = fetches;
  struct Case {
    std::optional<bool> answer;
    QString logged;
  };
  for (const Case& c : QList<Case>{{true, ""},
                                   {false, "[connection-close] close returned false id=x; tracker may already be gone"},
                                   {std::nullopt, "[connection-close] close failed id=x error=link down"}}) {
    closeAnswer = c.answer;
    closed.clear();
    page.closeOne(QStringLiteral("x"));
    settle();
    EXPECT_EQ(closed, QStringList({"x"}));
    if (!c.logged.isEmpty()) {
      EXPECT_TRUE(logs.contains(c.logged)) << c.logged.toStdString();
    }
  }
  EXPECT_TRUE(eventually([&] { return fetches > before; }));  // each close asks for a fresh sample
}

TEST_F(ConnectionsPageTest, RequestsShowTheNewestFirstAndTheFollowToggleFreezesTheList) {
  appendToListState(state.requestsProvider, record("r1", "a.example", "1.1.1.1", {"HK"}));
  ConnectionsPage page(ConnectionsPage::Kind::requests, state, nullptr, ports, window.get());
  EXPECT_EQ(ids(page.model()->records()), QStringList({"r1"}));
  appendToListState(state.requestsProvider, record("r2", "b.example", "1.1.1.2", {"HK"}));
  EXPECT_EQ(ids(page.model()->records()), QStringList({"r2", "r1"}));
  page.setFollow(false);
  appendToListState(state.requestsProvider, record("r3", "c.example", "1.1.1.3", {"HK"}));
  EXPECT_EQ(ids(page.model()->records()), QStringList({"r2", "r1"}));
  page.setFollow(true);
  EXPECT_EQ(ids(page.model()->records()), QStringList({"r3", "r2", "r1"}));
  QWidget* details = page.openDetails(0);
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(page.scaffold()->window()->findChildren<QWidget*>(QStringLiteral("connectionDetails")).contains(details));
}

TEST_F(ConnectionsPageTest, AnOpenConnectionsDetailsFollowItThroughTheLiveWrapper) {
  QStringList wrapped;
  ports.liveConnectionDetail = [&](TrackerInfo r, std::function<QWidget*(TrackerInfo)> body) -> QWidget* {
    wrapped << r.id;
    auto* wrapper = new QWidget;
    wrapper->setObjectName(QStringLiteral("liveWrapper"));
    body(r)->setParent(wrapper);
    return wrapper;
  };
  ConnectionsPage page(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  sampler->publish({record("a", "video.example", "1.1.1.1", {"HK"})});
  QWidget* details = page.openDetails(0);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->objectName(), "liveWrapper");
  EXPECT_EQ(wrapped, QStringList{"a"});
  EXPECT_NE(details->findChild<QWidget*>(QStringLiteral("connectionDetails")), nullptr);
}

class LogsPageTest : public ScreenTest {};

TEST_F(LogsPageTest, LevelAndTextFilterEmptyViewAndFollow) {
  for (const auto& [level, text] : QList<std::pair<LogLevel, QString>>{{LogLevel::info, "started"},
                                                                      {LogLevel::warning, "slow line"},
                                                                      {LogLevel::error, "core crashed"},
                                                                      {LogLevel::warning, "retrying"}})
    appendToListState(state.logsProvider, Log{level, text, QStringLiteral("2026-12-31 10:00:00")});
  ProxiesPorts ports;
  LogsPage page(state, ports, window.get());
  auto shown = [&] {
    QStringList out;
    for (const Log& entry : page.model()->entries()) out << entry.payload;
    return out;
  };
  struct Case {
    QStringList keywords;
    QString query;
    QStringList expected;
  };
  const QList<Case> cases = {
      {{"error"}, "", {"core crashed"}},
      {{"error", "warning"}, "", {}},
      {{}, "warn", {"slow line", "retrying"}},  // through the level name
      {{}, "CORE", {"core crashed"}},
      {{"warning"}, "retry", {"retrying"}},
  };
  for (const Case& c : cases) {
    page.setKeywords({});
    for (const QString& k : c.keywords) page.addLevelKeyword(k);
    page.setQuery(c.query);
    EXPECT_EQ(shown(), c.expected) << c.query.toStdString();
    EXPECT_EQ(page.emptyShown(), c.expected.isEmpty());
  }
  page.setQuery({});
  page.addLevelKeyword(QStringLiteral("warning"));
  page.addLevelKeyword(QStringLiteral("warning"));
  EXPECT_EQ(page.viewState().keywords.count(QStringLiteral("warning")), 1);

  page.setKeywords({});
  page.setFollow(false);
  appendToListState(state.logsProvider, Log{LogLevel::info, "later", {}});
  EXPECT_FALSE(shown().contains(QStringLiteral("later")));
  page.setFollow(true);
  EXPECT_TRUE(shown().contains(QStringLiteral("later")));
}

// New entries reach the list as appended rows, gathered per frame: the rows
// already laid out are never reset, and what the list shows is always the
// filter over the state's list, also as the list drops its oldest entries.
TEST_F(LogsPageTest, NewEntriesArriveAsAppendedRowsOncePerFrame) {
  state.logsProvider.set(CappedList<Log>(10));
  ProxiesPorts ports;
  LogsPage page(state, ports, window.get());
  QSignalSpy resets(page.model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(page.model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removals(page.model(), &QAbstractItemModel::rowsRemoved);
  int n = 0;
  auto add = [&](LogLevel level) {
    appendToListState(state.logsProvider, Log{level, QStringLiteral("line %1").arg(n++), {}});
  };
  auto expected = [&] {
    QStringList out;
    for (const Log& entry : state.logsProvider.value().items())
      if (logPasses(entry, page.viewState().keywords, page.viewState().query)) out << entry.payload;
    return out;
  };
  auto shown = [&] {
    QStringList out;
    for (const Log& entry : page.model()->entries()) out << entry.payload;
    return out;
  };
  auto settle = [&] { return eventually([&] { return shown() == expected(); }); };

  for (int i = 0; i < 6; ++i) add(LogLevel::info);
  EXPECT_TRUE(shown().isEmpty()) << "nothing before the frame";
  ASSERT_TRUE(settle());
  EXPECT_EQ(inserts.size(), 1);
  EXPECT_EQ(resets.size(), 0);

  // The list is full: the oldest go as the newest come, as rows.
  for (int i = 0; i < 7; ++i) add(i % 2 ? LogLevel::warning : LogLevel::info);
  ASSERT_TRUE(settle());
  EXPECT_EQ(resets.size(), 0);
  EXPECT_EQ(removals.size(), 1);
  EXPECT_EQ(page.model()->rowCount(), 10);

  // Under a level filter, only what passes is added, and the shown entries
  // that leave the list leave the rows.
  page.addLevelKeyword(QStringLiteral("warning"));
  ASSERT_EQ(shown(), expected());
  // The scaffold hands the changed keywords back on the next turn of the loop.
  ASSERT_TRUE(eventually([&] { return resets.size() == 2; }));
  const int resetsBefore = int(resets.size());
  for (const LogLevel level : {LogLevel::warning, LogLevel::info, LogLevel::info, LogLevel::warning})
    add(level);
  ASSERT_TRUE(settle());
  EXPECT_EQ(resets.size(), resetsBefore);

  // A line the app log writes in place, without a notice, comes with the
  // next notified one.
  state.logsProvider.value().add(Log{LogLevel::warning, QStringLiteral("in place"), {}});
  add(LogLevel::warning);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(shown().contains(QStringLiteral("in place")));

  clearListState(state.logsProvider);
  add(LogLevel::warning);
  ASSERT_TRUE(settle());
  EXPECT_EQ(shown().size(), 1);
}

// A core logging 2,000 lines a second: a frame's worth of lines at a time
// (32), through the real page in a shown window, with and without a level
// filter. The list keeps its cap, the rows follow the state's newest
// entries, and the model is never reset: each frame is one insert, and
// once full one removal.
TEST_F(LogsPageTest, TwoThousandLinesInOneSecondNeverResetTheModel) {
  struct Case {
    const char* name;
    QStringList keywords;
    QString newest;
  };
  for (const Case& c : {Case{"everything", {}, QStringLiteral("core line 1999 ")},
                        Case{"warnings only", {QStringLiteral("warning")}, QStringLiteral("core line 1998 ")}}) {
    SCOPED_TRACE(c.name);
    state.logsProvider.set(CappedList<Log>(kOwnLogCap));
    ProxiesPorts ports;
    LogsPage page(state, ports, window.get());
    page.resize(480, 640);
    page.show();
    if (!c.keywords.isEmpty()) page.setKeywords(c.keywords);
    settle();
    QSignalSpy resets(page.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(page.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(page.model(), &QAbstractItemModel::rowsRemoved);
    auto shown = [&] {
      QStringList out;
      for (const Log& entry : page.model()->entries()) out << entry.payload;
      return out;
    };
    auto expected = [&] {
      QStringList out;
      for (const Log& entry : state.logsProvider.value().items())
        if (logPasses(entry, c.keywords, {})) out << entry.payload;
      return out;
    };
    constexpr int kLines = 2000;
    constexpr int kPerFrame = 32;
    int frames = 0;
    for (int n = 0; n < kLines; ++frames) {
      for (int i = 0; i < kPerFrame && n < kLines; ++i, ++n)
        appendToListState(state.logsProvider,
                          Log{n % 3 ? LogLevel::info : LogLevel::warning,
                              QStringLiteral("core line %1 ").arg(n).repeated(1 + n % 4), {}});
      ASSERT_TRUE(eventually([&] { return shown() == expected(); })) << "frame " << frames;
    }
    EXPECT_EQ(resets.size(), 0);
    EXPECT_LE(inserts.size(), frames);
    // Each row's height is measured once, not again at every layout; the
    // few rows there when the scroll bar first shows (and narrows them)
    // are measured once more.
    EXPECT_LE(page.model()->measurements(), quint64(kLines + 2 * kPerFrame));
    EXPECT_GT(removals.size(), 0) << "the cap let the oldest go as removed rows";
    EXPECT_EQ(state.logsProvider.value().size(), kOwnLogCap);
    EXPECT_EQ(page.model()->rowCount(), int(expected().size()));
    EXPECT_TRUE(shown().last().startsWith(c.newest)) << "the newest line passing the filter";
    // Followed: the newest row is in view.
    QScrollBar* bar = page.list()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
  }
}

// A one-line entry takes a dense row, and every level reads against the
// surface (debug lines were light grey on near-white).
TEST_F(LogsPageTest, AOneLineEntryIsADenseRowAndEveryLevelIsReadable) {
  LogRowDelegate delegate;
  LogListModel model;
  model.setEntries({Log{LogLevel::debug, QStringLiteral("dns: cache hit"), QStringLiteral("2026-12-31 10:00:00")}});
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 600, 0);
  const int height = delegate.sizeHint(option, model.index(0)).height();
  EXPECT_LE(height, 64) << "about 93 before";
  EXPECT_GE(height, 40) << "the message and its level line";
  auto luminance = [](QColor c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double surface = luminance(Theme::current().scheme().surface);
  for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
    const double text = luminance(logLevelColor(level));
    const double contrast = (std::max(surface, text) + 0.05) / (std::min(surface, text) + 0.05);
    EXPECT_GE(contrast, 3.0) << logLevelName(level).toStdString();
  }
}

TEST_F(LogsPageTest, ExportPlacesTheFileOrLeavesNothingWhenCancelled) {
  QTemporaryDir dir;
  const QString temp = dir.filePath(QStringLiteral("tmp"));
  const QList<Log> entries = {Log{LogLevel::info, "one", "2026-12-31 10:00:00"},
                              Log{LogLevel::error, "two", "2026-12-31 10:00:01"}};
  QString suggested;
  const bool cancelled = waitRethrow(exportLogEntries(
      entries, temp, QStringLiteral("2026-12-31T10:00:00"),
      [&suggested](QString name) -> QCoro::Task<std::optional<QString>> {
        suggested = name;
        co_return std::nullopt;
      }));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(suggested, QStringLiteral("Quorvex_2026-12-31.log"));
  EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());

  const QString target = dir.filePath(QStringLiteral("saved.log"));
  const bool placed = waitRethrow(exportLogEntries(entries, temp, QStringLiteral("2026-12-31"),
                                                   [target](QString) -> QCoro::Task<std::optional<QString>> {
                                                     co_return target;
                                                   }));
  EXPECT_TRUE(placed);
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines.at(1), logText(entries.at(1)));
  EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
}


// The rail keeps a page built behind the one shown: one stack in the shown
// window, with another page to go to.
struct Rail {
  explicit Rail(QWidget* window) : stack(new QStackedWidget(window)), other(new QWidget) {
    stack->addWidget(other);
    stack->resize(700, 500);
    stack->show();
  }
  template <class Page>
  Page* add(Page* page) {
    stack->addWidget(page);
    stack->setCurrentWidget(page);
    return page;
  }
  void leave() { stack->setCurrentWidget(other); }
  void comeBack(QWidget* page) { stack->setCurrentWidget(page); }
  QStackedWidget* stack;
  QWidget* other;
};

// One connection as the core's getConnections lists it.
QString connectionsAnswer(const QStringList& ids) {
  QStringList items;
  for (const QString& id : ids)
    items << QStringLiteral(R"({"id":"%1","upload":1,"download":2,"start":"2027-01-03T04:00:00.000000000+08:00",)"
                            R"("metadata":{"network":"tcp","host":"%1.example","destinationPort":"443"},)"
                            R"("chains":["HK","Main"],"rule":"Match","rulePayload":""})")
                 .arg(id);
  return QStringLiteral(R"({"connections":[%1]})").arg(items.join(','));
}

// A connections page the user left neither samples nor keeps its rows or
// the images of their texts; back on it, the rows stay blank (not the empty
// state) until the fresh sample, which it takes at once.
TEST_F(ConnectionsPageTest, ALeftPageStopsSamplingAndLetsGoOfItsRowsUntilItIsShownAgain) {
  auto answers = std::make_shared<std::deque<std::shared_ptr<Completer<QString>>>>();
  auto held = std::make_shared<ConnectionsSampler>(
      [answers]() -> QCoro::Task<QString> {
        auto c = std::make_shared<Completer<QString>>();
        answers->push_back(c);
        co_return co_await c->task();
      },
      *clock, warnings);
  auto answer = [&](const QStringList& ids) {
    ASSERT_FALSE(answers->empty()) << "no fetch waits for an answer";
    auto c = answers->front();
    answers->pop_front();
    c->complete(connectionsAnswer(ids));
    ASSERT_TRUE(eventually([&] { return !held->fetchInFlight(); })) << "the answer was not read";
  };
  window->show();
  Rail rail(window.get());
  auto* page = rail.add(new ConnectionsPage(ConnectionsPage::Kind::connections, state, held, ports));
  QStringList first;
  for (int i = 0; i < 30; ++i) first << QStringLiteral("c%1").arg(i);
  answer(first);
  ASSERT_TRUE(eventually([&] { return page->model()->rowCount() == 30 && !page->diffPending(); }));
  page->list()->viewport()->repaint();
  ASSERT_GT(page->delegate()->keptForPainting(), 0) << "the shown rows are painted from kept images";

  rail.leave();
  EXPECT_FALSE(held->isActive()) << "nobody watches the sampler";
  EXPECT_TRUE(held->state().connections.isEmpty());
  EXPECT_EQ(page->model()->rowCount(), 0);
  EXPECT_EQ(page->model()->records().capacity(), 0);
  EXPECT_EQ(page->viewState().records.capacity(), 0);
  EXPECT_EQ(page->delegate()->keptForPainting(), 0);
  clock->advance(std::chrono::seconds(5));
  settle();
  EXPECT_TRUE(answers->empty()) << "a hidden page asked for a sample";

  rail.comeBack(page);
  EXPECT_TRUE(held->isActive());
  EXPECT_FALSE(page->emptyShown()) << "the empty state before the first sample";
  answer({QStringLiteral("back")});
  ASSERT_TRUE(eventually([&] { return ids(page->model()->records()) == QStringList{"back"}; }));
  EXPECT_FALSE(page->emptyShown());
  clock->advance(std::chrono::seconds(1));  // the next sample's turn
  answer({});
  EXPECT_TRUE(eventually([&] { return page->emptyShown(); })) << "a sample with nothing shows the empty state";
}

// The requests and logs pages the user left: a followed list is let go and
// taken afresh, with what came meanwhile, when the page is back; a list the
// user froze is kept as it was.
TEST_F(ConnectionsPageTest, ALeftRequestsOrLogsPageLetsGoOfAFollowedListAndKeepsAFrozenOne) {
  struct Kind {
    const char* name;
    std::function<QWidget*()> make;
    std::function<void(const QString&)> add;
    std::function<QStringList()> shown;  // the rows, oldest first
    std::function<qsizetype()> kept;     // the page's own copy
    std::function<void(bool)> follow;
  };
  ConnectionsPage* requests = nullptr;
  LogsPage* logs = nullptr;
  const QList<Kind> kinds = {
      {"requests",
       [&] { return requests = new ConnectionsPage(ConnectionsPage::Kind::requests, state, nullptr, ports); },
       [&](const QString& id) { appendToListState(state.requestsProvider, record(id, "h.example", "1.1.1.1", {"HK"})); },
       [&] {
         QStringList out = ids(requests->model()->records());
         std::reverse(out.begin(), out.end());
         return out;
       },
       [&] { return requests->viewState().records.capacity() + requests->model()->records().capacity(); },
       [&](bool on) { requests->setFollow(on); }},
      {"logs", [&] { return logs = new LogsPage(state, ports); },
       [&](const QString& line) { appendToListState(state.logsProvider, Log{LogLevel::info, line, {}}); },
       [&] {
         QStringList out;
         for (const Log& entry : logs->model()->entries()) out << entry.payload;
         return out;
       },
       [&] { return logs->viewState().entries.capacity() + logs->model()->entries().capacity(); },
       [&](bool on) { logs->setFollow(on); }},
  };
  window->show();
  for (const Kind& kind : kinds) {
    for (const bool follow : {true, false}) {
      SCOPED_TRACE(std::string(kind.name) + (follow ? ", followed" : ", frozen"));
      clearListState(state.requestsProvider);
      clearListState(state.logsProvider);
      kind.add(QStringLiteral("one"));
      Rail rail(window.get());
      QWidget* page = rail.add(kind.make());
      kind.follow(follow);
      kind.add(QStringLiteral("two"));
      const QStringList before = follow ? QStringList{"one", "two"} : QStringList{"one"};
      ASSERT_TRUE(eventually([&] { return kind.shown() == before; })) << kind.shown().join(',').toStdString();

      rail.leave();
      kind.add(QStringLiteral("three"));
      settle();
      if (follow) {
        EXPECT_TRUE(kind.shown().isEmpty());
        EXPECT_EQ(kind.kept(), 0);
      } else {
        EXPECT_EQ(kind.shown(), before);
      }
      rail.comeBack(page);
      const QStringList after = follow ? QStringList{"one", "two", "three"} : before;
      EXPECT_TRUE(eventually([&] { return kind.shown() == after; })) << kind.shown().join(',').toStdString();
      delete rail.stack;
    }
  }
}

// A busy page the user left gives back, a little later, what the client
// keeps only for it: what the allocator holds free, the buffers of the
// parser that read its long samples, and the read-only file pages (code,
// fonts) its painting touched. Leaving each of the two pages hands back.
TEST_F(ConnectionsPageTest, LeavingEitherBusyPageHandsTheFreedMemoryBack) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  window->show();
  ConnectionsPage connections(ConnectionsPage::Kind::connections, state, sampler, ports, window.get());
  LogsPage logs(state, ports, window.get());
  for (QWidget* page : {static_cast<QWidget*>(&connections), static_cast<QWidget*>(&logs)}) {
    SCOPED_TRACE(page->metaObject()->className());
    page->show();
    ASSERT_TRUE(eventually([&] { return page->isVisible(); }));
    // Hand-backs asked for by pages left before come first.
    ASSERT_TRUE(eventually([] { return job_heap::handBacksPending() == 0; }, std::chrono::milliseconds(60000)))
        << "an earlier page's hand-back never came";
    settle();
    // A long sample, as a busy list's: its parser keeps buffers for the next.
    QStringList many;
    for (int i = 0; i < 1500; ++i) many << QStringLiteral("c%1").arg(i);
    const ConnectionsRead read = readConnectionsPayload(connectionsAnswer(many));
    ASSERT_EQ(read.fetch.connections.size(), 1500);
    ASSERT_GT(core_detail::sharedParserCapacity(), 0u) << "the sample was not long enough to share the parser";
    const test::LoadedProbe code;
    ASSERT_NE(code.at(), nullptr);
    ASSERT_GE(test::residentKb(code.at()), code.sizeKb());
    page->hide();
    EXPECT_GT(job_heap::handBacksPending(), 0u);
    EXPECT_TRUE(eventually(
        [&] {
          return job_heap::handBacksPending() == 0 && core_detail::sharedParserCapacity() == 0 &&
                 test::residentKb(code.at()) == 0;
        },
        std::chrono::milliseconds(60000)))
        << "pending " << job_heap::handBacksPending() << ", parser " << core_detail::sharedParserCapacity()
        << " bytes, mapping " << test::residentKb(code.at()) << " KB resident";
  }
}

}  // namespace
}  // namespace quorvex::test
