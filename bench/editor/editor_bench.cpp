// A 5 MB profile (5,000 nodes) in the text editor page: the load, then the
// longest gap of the interface thread's event loop while the rest of the
// text is styled, the view scrolls to the end and a common word is found
// and counted. The figure that matters is max_frame_ms (no frame over 50 ms
// after the load).
//
//   QT_QPA_PLATFORM=offscreen build/dev/bin/bench_editor
#include <benchmark/benchmark.h>

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "screens/profiles/text_editor_page.h"

namespace {

QString bigProfile(int nodes) {
  QString text = QStringLiteral("mixed-port: 7890\nmode: rule\nproxies:\n");
  for (int i = 0; i < nodes; ++i) {
    text += QStringLiteral(
                "  - name: \"node-%1 香港 HK 高速 proxy\"\n"
                "    type: vmess\n"
                "    server: edge-%1.sub.example.com\n"
                "    port: %2\n"
                "    uuid: 6f1c2b3a-%1-4d5e-8f90-a1b2c3d4e5f6\n"
                "    alterId: 0\n"
                "    cipher: auto\n"
                "    udp: true\n"
                "    network: ws\n"
                "    ws-opts:\n"
                "      path: /ray/%1/proxy\n"
                "      headers: {Host: edge-%1.sub.example.com}\n"
                "    # %3\n")
                .arg(i)
                .arg(10000 + i % 50000)
                .arg(QString(640, u'x'));
  }
  text += QStringLiteral("rules:\n  - MATCH,proxy\n");
  return text;
}

// The longest gap between the ticks of a 5 ms timer while `step` runs and
// the loop settles for `settleMs`.
double longestGapMs(const std::function<void()>& step, int settleMs, const std::function<bool()>& done = {}) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.elapsed();
  qint64 worst = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  ticker.start(5);
  step();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < settleMs || (done && !done() && settle.elapsed() < 20000))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const qint64 now = clock.elapsed();
  worst = std::max(worst, now - last);
  return double(worst);
}

void BM_OpenHighlightScrollFind(benchmark::State& state) {
  const QString text = bigProfile(5000);
  for (auto _ : state) {
    quorvex::TextEditorArgs args;
    args.title = QStringLiteral("big");
    args.content = text;
    QElapsedTimer load;
    load.start();
    quorvex::TextEditorPage page(args);
    page.resize(1100, 760);
    page.show();
    // The module's control: the bench drives QScintilla itself.
    auto* control = qobject_cast<QsciScintilla*>(page.editor()->control());
    if (!control) {
      state.SkipWithError("the code editor module did not load");
      break;
    }
    // The load ends with the first screen drawn (and styled).
    control->viewport()->repaint();
    QCoreApplication::processEvents();
    const double loadMs = double(load.elapsed());
    QElapsedTimer styledIn;
    styledIn.start();
    const double styling = longestGapMs([] {}, 0, [&page] { return page.editor()->fullyStyled(); });
    const double styledMs = double(styledIn.elapsed());
    const double scrolling = longestGapMs([control] {
      control->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
      control->viewport()->repaint();
    }, 300);
    bool counted = false;
    QObject::connect(&page, &quorvex::TextEditorPage::findCounted, [&counted] { counted = true; });
    const double finding = longestGapMs([&page] {
      page.openFind();
      page.findField()->setText(QStringLiteral("proxy"));
    }, 300, [&counted] { return counted; });
    state.counters["bytes"] = double(text.toUtf8().size());
    state.counters["load_ms"] = loadMs;
    state.counters["styling_gap_ms"] = styling;
    state.counters["styled_all_ms"] = styledMs;
    state.counters["scroll_gap_ms"] = scrolling;
    state.counters["find_gap_ms"] = finding;
    state.counters["max_frame_ms"] = std::max({styling, scrolling, finding});
    state.SetLabel(page.findResultLabel()->text().toStdString());
  }
}
BENCHMARK(BM_OpenHighlightScrollFind)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quorvex::AppContext context;
  quorvex::loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
