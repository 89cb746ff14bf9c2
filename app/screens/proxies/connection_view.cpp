/*
 * Turns connection records into what the lists and the details sheet show, and decides which
 * records pass the keywords and the query. The functions keep no state and work from their
 * arguments, so the same filter serves the interface thread and a worker. Title, subtitle and
 * detail rows share the small formatters for process, size and rate, which keeps their wording
 * alike.
 */
#include "screens/proxies/connection_view.h"

#include <QSet>

#include "l10n/localized_message.h"
#include "ui_common/views/usage_bars.h"

namespace quorvex {
namespace {


QString sizeText(qint64 bytes) { return formatByteSize(bytes).spaced(); }

}  // namespace

bool connectionPasses(const TrackerInfo& record, const QStringList& keywords, const QString& query) {
  if (!keywords.isEmpty()) {
    // The process joins the chain entries in one set, so a keyword matches either, but only as a
    // whole and in the same case.
    QSet<QString> tags(record.chains.cbegin(), record.chains.cend());
    tags.insert(record.metadata.process);
    for (const QString& keyword : keywords)
      if (!tags.contains(keyword)) return false;
  }
  // A query of spaces trims to an empty q, which any text contains, so each record that has the
  // keywords passes.
  const QString untrimmed = query.toLower();
  const QString q = untrimmed.trimmed();
  const Metadata& m = record.metadata;
  return m.network.toLower().contains(q) || m.host.toLower().contains(q) || m.process.toLower().contains(q) ||
         m.destinationIP.toLower().contains(untrimmed) || record.chains.join(QString()).toLower().contains(q);
}

// Keeps the order of the records; the requests page relies on it when it reverses the result to
// put the newest first.
QList<TrackerInfo> filterConnections(const QList<TrackerInfo>& records, const QStringList& keywords,
                                     const QString& query) {
  QList<TrackerInfo> out;
  for (const TrackerInfo& record : records)
    if (connectionPasses(record, keywords, query)) out.append(record);
  return out;
}

QString connectionTitle(const TrackerInfo& record) {
  const Metadata& m = record.metadata;
  QStringList address;
  if (!m.host.isEmpty()) address << m.host;
  if (!m.destinationIP.isEmpty()) address << m.destinationIP;
  return m.network + QStringLiteral("://") + address.join(QLatin1Char('/')) + QLatin1Char(':') + m.destinationPort;
}

// An empty process with uid 1000 gives "(1000)", so the text is empty only when both are missing.
QString processText(const Metadata& metadata) {
  QString text = metadata.process;
  if (metadata.uid != 0) text += QStringLiteral("(%1)").arg(metadata.uid);
  return text.trimmed();
}

QString byteRateText(qint64 bytesPerSecond) { return sizeText(bytesPerSecond) + QStringLiteral("/s"); }

QString connectionSubtitle(const TrackerInfo& record, bool showTraffic, const QDateTime& now) {
  QStringList parts;
  parts << relativeTimeText(record.start, now);
  const QString process = processText(record.metadata);
  if (!process.isEmpty()) parts << process;
  if (showTraffic)
    parts << sizeText(record.upload) + QStringLiteral(" ↑ ") + sizeText(record.download) + QStringLiteral(" ↓");
  // Tests whether a speed is known, not whether it is above 0. If one is known both are written,
  // the other as 0.
  if (record.uploadSpeed || record.downloadSpeed)
    parts << byteRateText(record.uploadSpeed.value_or(0)) + QStringLiteral(" ↑ ") +
                 byteRateText(record.downloadSpeed.value_or(0)) + QStringLiteral(" ↓");
  return parts.join(QStringLiteral(" · "));
}

QList<DetailRow> connectionDetails(const TrackerInfo& record, bool showTraffic) {
  const Metadata& m = record.metadata;
  QList<DetailRow> rows;
  // Rows without a value are dropped unless `always` is set, as it is for the network type and the
  // rule.
  auto add = [&rows](QString label, QString value, bool always = false) {
    if (always || !value.isEmpty()) rows.append({std::move(label), std::move(value)});
  };
  auto withPort = [](const QString& ip, const QString& port) {
    return port.isEmpty() ? ip : ip + QLatin1Char(':') + port;
  };
  // The first 19 characters hold the date and the time to the second; a zone suffix is cut off. An
  // invalid start gives no row.
  add(localizedMessage("Creation time", "creationTime"), record.start.isValid() ? record.start.toString(Qt::ISODate).left(19) : QString());
  add(localizedMessage("Process", "process"), processText(m));
  add(localizedMessage("Network type", "networkType"), m.network, true);
  add(localizedMessage("Rule", "rule"),
      record.rulePayload.isEmpty() ? record.rule : record.rule + QStringLiteral("(%1)").arg(record.rulePayload), true);
  add(localizedMessage("Host", "host"), m.host);
  // Tested on the IP alone: a port without an IP would otherwise show as ":443".
  add(localizedMessage("Source", "source"), m.sourceIP.isEmpty() ? QString() : withPort(m.sourceIP, m.sourcePort));
  add(localizedMessage("Destination", "destination"), m.destinationIP.isEmpty() ? QString() : withPort(m.destinationIP, m.destinationPort));
  if (showTraffic) {
    auto traffic = [](qint64 total, std::optional<qint64> speed) {
      QString text = formatByteSize(total).spaced();
      // Unlike in the subtitle, each direction shows its speed only when that one is known.
      if (speed) text += QStringLiteral(" · ") + byteRateText(*speed);
      return text;
    };
    add(localizedMessage("Upload", "upload"), traffic(record.upload, record.uploadSpeed));
    add(localizedMessage("Download", "download"), traffic(record.download, record.downloadSpeed));
  }
  add(localizedMessage("Destination GeoIP", "destinationGeoIP"), m.destinationGeoIP.join(QLatin1Char(' ')));
  add(localizedMessage("Destination IPASN", "destinationIPASN"), m.destinationIPASN);
  if (m.dnsMode) add(localizedMessage("DNS mode", "dnsMode"), memberName(*m.dnsMode));
  add(localizedMessage("Special proxy", "specialProxy"), m.specialProxy);
  add(localizedMessage("special rules", "specialRules"), m.specialRules);
  add(localizedMessage("Remote destination", "remoteDestination"), m.remoteDestination);
  return rows;
}

}  // namespace quorvex
