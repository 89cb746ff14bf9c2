#pragma once
// The user's internal network: domain suffixes and address ranges that
// always go direct, and whether the suffixes use the system's DNS.
#include <QString>
#include <QStringList>

#include "config_build/config_value.h"
#include "config_build/internal_network_injection.h"
#include "foundation/json/record.h"

namespace quorvex {

// A list of texts whose other elements are skipped; a value that is no list
// reads as empty.
struct NetworkListCodec {
  static QStringList read(const ConfigValue& value);
  static ConfigValue write(const QStringList& list);
};

struct InternalNetworkConfig {
  QStringList domainSuffixes;
  QStringList cidrs;
  bool useSystemDns = true;

  static constexpr int kMaxEntries = 64;

  bool isEmpty() const { return domainSuffixes.isEmpty() && cidrs.isEmpty(); }

  ConfigValue toJson() const { return rec::writeRecord(*this); }
  // A missing or null list reads as empty, a missing or non-boolean flag as
  // true; non-text list elements are skipped.
  static InternalNetworkConfig fromJson(const ConfigValue& object);
  // The stored text; anything that is not a JSON object reads as default.
  static InternalNetworkConfig fromJsonText(const QString& text);
  QString toJsonText() const;

  // The lists as the configuration injection takes them.
  InternalNetworkLists toInjectionLists() const;

  QV_VALUE_RECORD(InternalNetworkConfig,
                  QV_FIELD(domainSuffixes, "domainSuffixes", rec::codec<NetworkListCodec>),
                  QV_FIELD(cidrs, "cidrs", rec::codec<NetworkListCodec>),
                  QV_FIELD(useSystemDns, "useSystemDns", rec::tolerant))
};

}  // namespace quorvex
