/*
 * Decides by address whether a network peer is served, and reads the allowed and disallowed ranges
 * for that from a JSON document.
 */
#include "lan_access.h"

namespace devcore {
namespace {

// A dual-stack listener sees IPv4 peers as mapped IPv6 addresses.
QHostAddress plain(const QHostAddress& peer) {
  bool v4 = false;
  const quint32 ip4 = peer.toIPv4Address(&v4);
  return v4 ? QHostAddress(ip4) : peer;
}

bool inAny(const QHostAddress& peer, const std::vector<LanAccess::Range>& ranges) {
  for (const auto& range : ranges)
    if (peer.isInSubnet(range)) return true;
  return false;
}

// An entry is a range ("10.0.0.0/8") or one address ("192.0.2.7").
bool readRanges(const json& doc, const char* key, std::vector<LanAccess::Range>* out, std::string* error) {
  auto it = doc.find(key);
  // A missing or null key keeps the ranges already in out, while an empty list clears them.
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_array()) {
    *error = std::string(key) + ": not a list";
    return false;
  }
  out->clear();
  for (const auto& entry : *it) {
    const QString text = entry.is_string() ? QString::fromStdString(entry.get<std::string>()) : QString();
    // A bare address becomes a range of one: /128 if it contains a colon, otherwise /32.
    LanAccess::Range range = QHostAddress::parseSubnet(text.contains('/') ? text : text + "/" +
                                                           (text.contains(':') ? "128" : "32"));
    if (range.first.isNull()) {
      *error = std::string(key) + ": invalid prefix " + (entry.is_string() ? entry.get<std::string>() : entry.dump());
      return false;
    }
    out->push_back(std::move(range));
  }
  return true;
}

}  // namespace

bool LanAccess::admits(const QHostAddress& peer) const {
  const QHostAddress address = plain(peer);
  if (address.isLoopback()) return true;
  if (inAny(address, disallowed)) return false;
  return inAny(address, allowed);
}

// Returns an empty string on success, otherwise the first error.
std::string readLanAccess(const json& doc, LanAccess* out) {
  std::string error;
  if (!readRanges(doc, "lan-allowed-ips", &out->allowed, &error)) return error;
  if (!readRanges(doc, "lan-disallowed-ips", &out->disallowed, &error)) return error;
  return {};
}

}  // namespace devcore
