// Photographs the traffic source diagnosis page: 180 days, a day's hours,
// recording off, not connected, and the clear question; Chinese and English,
// wide and narrow, light and dark.
//
//   quorvex_traffic_source_screenshots <output folder>
#include <QDir>
#include <QElapsedTimer>

#include "foundation/async/clock.h"
#include "foundation/files/file_ops.h"
#include "gallery_pages.h"
#include "screens/proxies/traffic_source_page.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "shot_program.h"
#include "traffic/traffic_sampler.h"
#include "traffic/traffic_store_file.h"
#include "traffic_samples.h"
#include "ui_common/dialogs/dialog_route.h"

using namespace quorvex;

namespace {

// Seals the file on disk and also answers the sampler's key port. Both sides need the same key, or
// the sampler could not open what was written.
SecretBytes shotKey() { return SecretBytes(QByteArray(32, 's')); }

// Tests done() before turning the event loop, so a condition that already holds returns at once.
// Each turn handles events for up to about 10 ms; when ms have passed without success the answer
// is false.
bool pump(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A sampler loaded from a sealed file holding `history` (none: no file).
std::shared_ptr<TrafficSampler> loadedSampler(AppContext& context, const QString& folder,
                                              const std::optional<TrafficHistory>& history, bool recording) {
  // The shots share one folder, so the file of the shot before has to go before a new one is
  // written.
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  if (history) {
    HistoryEncodeResult sealed = encodeHistoryForStore(history->toJson(), shotKey(), 0);
    FileOps ops;
    if (sealed.bytes) writeTrafficStoreFile(ops, trafficSampleFilePath(folder, history->accountId), *sealed.bytes);
  }
  TrafficSamplerPorts ports;
  ports.folder = [folder]() -> QCoro::Task<QString> { co_return folder; };
  ports.key = []() -> QCoro::Task<SecretBytes> { co_return shotKey(); };
  // The sampler hears that the proxy runs in every shot. The disconnected picture comes from the
  // page's own port of the same name, set in main.
  ports.proxyStarted = [] { return std::optional<bool>(true); };
  ports.fetchConnections = []() -> QCoro::Task<ConnectionsFetch> { co_return ConnectionsFetch{}; };
  ports.lockAuthorityCertain = [] { return true; };
  ports.localAddresses = [] { return std::optional<QSet<QString>>(QSet<QString>{}); };
  auto sampler = std::make_shared<TrafficSampler>(std::move(ports), context.service<ClockService>().clock());
  sampler->startSampling(7, recording);
  // The folder and key ports are coroutines, so the event loop must run for the stored history to
  // arrive before the page is built on this sampler. With recording off there is no wait.
  if (recording) pump([&] { return sampler->hydrateState() == TrafficHydrateState::ok; });
  return sampler;
}

// The switch as the shot shows it; a flip in a shot is taken.
class ShownPreference : public TrafficRecordingPreference {
 public:
  explicit ShownPreference(bool on) : on_(on) {}
  QCoro::Task<bool> read() override { co_return on_; }
  QCoro::Task<bool> save(bool) override { co_return true; }

 private:
  bool on_;
};

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  // The process id keeps two runs at the same time from wiping each other's folder.
  const QString folder = QDir::tempPath() + QStringLiteral("/quorvex-shots-traffic-%1").arg(QCoreApplication::applicationPid());
  // Twelve sources are two more than the sample names, so process-10 and process-11 appear as
  // well. The account, 7, has to match the one loadedSampler starts.
  const TrafficHistory history = shots::sampleTrafficHistory(7, QDateTime::currentDateTime(), 180, 12);
  // Outlive every page, whenever the program lets it go.
  ShownPreference recordingOn(true);
  ShownPreference recordingOff(false);
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    struct Shot {
      const char* name;
      bool data;
      bool recording;
      bool connected;
      std::function<void(TrafficSourcePage*)> decorate;
    };
    const Shot list[] = {
        {"traffic_source", true, true, true, {}},
        {"traffic_source_day", true, true, true,
         [](TrafficSourcePage* page) {
           // Picks the last point but one: with 30 points, index 28. There may be no report yet,
           // hence the test.
           if (page->report()) page->tapPoint(int(page->report()->points.size()) - 2);
         }},
        {"traffic_source_off", false, false, true, {}},
        {"traffic_source_disconnected", false, true, false, {}},
        {"traffic_source_clear", true, true, true,
         [](TrafficSourcePage* page) {
           // The answer is not awaited, because the question has to stay open while the picture is
           // taken.
           auto asking = askClearTrafficRecords(page);
           Q_UNUSED(asking);
         }},
    };
    for (const Shot& shot : list) {
      std::optional<TrafficHistory> stored;
      // A shot without data still gets a file: an account 7 history to which no day is added.
      if (shot.data) stored = history;
      else stored = TrafficHistory::init(7, 0);
      auto sampler = loadedSampler(context, folder, stored, shot.recording);
      TrafficSourcePagePorts ports;
      ports.sampler = sampler;
      // Copied so that the port holds its own value; shot belongs to a list that ends with this
      // variant.
      const bool connected = shot.connected;
      ports.proxyStarted = [connected] { return std::optional<bool>(connected); };
      ports.saveFile = [](QString, QByteArray) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
      ports.confirmClear = [](QWidget*) -> QCoro::Task<bool> { co_return false; };
      ports.clock = &context.service<ClockService>().clock();
      auto* page = new TrafficSourcePage(shot.recording ? recordingOn : recordingOff, std::move(ports));
      program.shootPage(page, QLatin1String(shot.name), variant, [&] {
        // A first report must be on screen before decorate runs, since tapPoint reads it.
        pump([&] { return page->shownGeneration() > 0; });
        if (shot.decorate) {
          shot.decorate(page);
          // A decoration may ask for a newer report; the picture waits until the shown generation
          // has caught up with the requested one.
          pump([&] { return page->shownGeneration() == page->requestedGeneration(); });
        }
        shots::settle(200);
      });
      // Sampling stops before the next turn clears the folder, and the short settle lets work
      // already queued run out.
      sampler->stopSampling();
      shots::settle(50);
    }
  });
  QDir(folder).removeRecursively();
  return program.finish();
}
