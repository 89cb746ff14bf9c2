#pragma once
// A port struct names its callbacks once; the composition asks it which
// are still empty and reports them, so a join that was forgotten shows up
// in a log line and in the root's test instead of as a silent default.
//
//   struct DemoPorts {
//     std::function<void()> openShop;
//     std::function<bool()> signedIn;
//     QV_PORTS(openShop, signedIn)
//   };
//   audit.check("DemoPorts", ports);   // "DemoPorts.signedIn" when unset
#include <QString>
#include <QStringList>
#include <vector>

namespace quorvex {

#define QV_PORTS_CHECK_(member) \
  if (!(member)) out.push_back(#member);
#define QV_PORTS_N_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
                    _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32,  \
                    _33, _34, _35, _36, _37, _38, _39, _40, _41, _42, _43, _44, _45, _46, _47,  \
                    _48, _49, _50, _51, _52, _53, _54, _55, _56, _57, _58, _59, _60, _61, _62,  \
                    _63, _64, _65, _66, _67, _68, _69, _70, _71, _72, _73, _74, _75, _76, _77,  \
                    _78, _79, _80, N, ...)                                                      \
  N
#define QV_PORTS_COUNT_(...)                                                                       \
  QV_PORTS_N_(__VA_ARGS__, 80, 79, 78, 77, 76, 75, 74, 73, 72, 71, 70, 69, 68, 67, 66, 65, 64, 63, \
              62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,  \
              41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21,  \
              20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
#define QV_PORTS_CAT_(a, b) QV_PORTS_CAT2_(a, b)
#define QV_PORTS_CAT2_(a, b) a##b
#define QV_PORTS_E1_(m, x) m(x)
#define QV_PORTS_E2_(m, x, ...) m(x) QV_PORTS_E1_(m, __VA_ARGS__)
#define QV_PORTS_E3_(m, x, ...) m(x) QV_PORTS_E2_(m, __VA_ARGS__)
#define QV_PORTS_E4_(m, x, ...) m(x) QV_PORTS_E3_(m, __VA_ARGS__)
#define QV_PORTS_E5_(m, x, ...) m(x) QV_PORTS_E4_(m, __VA_ARGS__)
#define QV_PORTS_E6_(m, x, ...) m(x) QV_PORTS_E5_(m, __VA_ARGS__)
#define QV_PORTS_E7_(m, x, ...) m(x) QV_PORTS_E6_(m, __VA_ARGS__)
#define QV_PORTS_E8_(m, x, ...) m(x) QV_PORTS_E7_(m, __VA_ARGS__)
#define QV_PORTS_E9_(m, x, ...) m(x) QV_PORTS_E8_(m, __VA_ARGS__)
#define QV_PORTS_E10_(m, x, ...) m(x) QV_PORTS_E9_(m, __VA_ARGS__)
#define QV_PORTS_E11_(m, x, ...) m(x) QV_PORTS_E10_(m, __VA_ARGS__)
#define QV_PORTS_E12_(m, x, ...) m(x) QV_PORTS_E11_(m, __VA_ARGS__)
#define QV_PORTS_E13_(m, x, ...) m(x) QV_PORTS_E12_(m, __VA_ARGS__)
#define QV_PORTS_E14_(m, x, ...) m(x) QV_PORTS_E13_(m, __VA_ARGS__)
#define QV_PORTS_E15_(m, x, ...) m(x) QV_PORTS_E14_(m, __VA_ARGS__)
#define QV_PORTS_E16_(m, x, ...) m(x) QV_PORTS_E15_(m, __VA_ARGS__)
#define QV_PORTS_E17_(m, x, ...) m(x) QV_PORTS_E16_(m, __VA_ARGS__)
#define QV_PORTS_E18_(m, x, ...) m(x) QV_PORTS_E17_(m, __VA_ARGS__)
#define QV_PORTS_E19_(m, x, ...) m(x) QV_PORTS_E18_(m, __VA_ARGS__)
#define QV_PORTS_E20_(m, x, ...) m(x) QV_PORTS_E19_(m, __VA_ARGS__)
#define QV_PORTS_E21_(m, x, ...) m(x) QV_PORTS_E20_(m, __VA_ARGS__)
#define QV_PORTS_E22_(m, x, ...) m(x) QV_PORTS_E21_(m, __VA_ARGS__)
#define QV_PORTS_E23_(m, x, ...) m(x) QV_PORTS_E22_(m, __VA_ARGS__)
#define QV_PORTS_E24_(m, x, ...) m(x) QV_PORTS_E23_(m, __VA_ARGS__)
#define QV_PORTS_E25_(m, x, ...) m(x) QV_PORTS_E24_(m, __VA_ARGS__)
#define QV_PORTS_E26_(m, x, ...) m(x) QV_PORTS_E25_(m, __VA_ARGS__)
#define QV_PORTS_E27_(m, x, ...) m(x) QV_PORTS_E26_(m, __VA_ARGS__)
#define QV_PORTS_E28_(m, x, ...) m(x) QV_PORTS_E27_(m, __VA_ARGS__)
#define QV_PORTS_E29_(m, x, ...) m(x) QV_PORTS_E28_(m, __VA_ARGS__)
#define QV_PORTS_E30_(m, x, ...) m(x) QV_PORTS_E29_(m, __VA_ARGS__)
#define QV_PORTS_E31_(m, x, ...) m(x) QV_PORTS_E30_(m, __VA_ARGS__)
#define QV_PORTS_E32_(m, x, ...) m(x) QV_PORTS_E31_(m, __VA_ARGS__)
#define QV_PORTS_E33_(m, x, ...) m(x) QV_PORTS_E32_(m, __VA_ARGS__)
#define QV_PORTS_E34_(m, x, ...) m(x) QV_PORTS_E33_(m, __VA_ARGS__)
#define QV_PORTS_E35_(m, x, ...) m(x) QV_PORTS_E34_(m, __VA_ARGS__)
#define QV_PORTS_E36_(m, x, ...) m(x) QV_PORTS_E35_(m, __VA_ARGS__)
#define QV_PORTS_E37_(m, x, ...) m(x) QV_PORTS_E36_(m, __VA_ARGS__)
#define QV_PORTS_E38_(m, x, ...) m(x) QV_PORTS_E37_(m, __VA_ARGS__)
#define QV_PORTS_E39_(m, x, ...) m(x) QV_PORTS_E38_(m, __VA_ARGS__)
#define QV_PORTS_E40_(m, x, ...) m(x) QV_PORTS_E39_(m, __VA_ARGS__)
#define QV_PORTS_E41_(m, x, ...) m(x) QV_PORTS_E40_(m, __VA_ARGS__)
#define QV_PORTS_E42_(m, x, ...) m(x) QV_PORTS_E41_(m, __VA_ARGS__)
#define QV_PORTS_E43_(m, x, ...) m(x) QV_PORTS_E42_(m, __VA_ARGS__)
#define QV_PORTS_E44_(m, x, ...) m(x) QV_PORTS_E43_(m, __VA_ARGS__)
#define QV_PORTS_E45_(m, x, ...) m(x) QV_PORTS_E44_(m, __VA_ARGS__)
#define QV_PORTS_E46_(m, x, ...) m(x) QV_PORTS_E45_(m, __VA_ARGS__)
#define QV_PORTS_E47_(m, x, ...) m(x) QV_PORTS_E46_(m, __VA_ARGS__)
#define QV_PORTS_E48_(m, x, ...) m(x) QV_PORTS_E47_(m, __VA_ARGS__)
#define QV_PORTS_E49_(m, x, ...) m(x) QV_PORTS_E48_(m, __VA_ARGS__)
#define QV_PORTS_E50_(m, x, ...) m(x) QV_PORTS_E49_(m, __VA_ARGS__)
#define QV_PORTS_E51_(m, x, ...) m(x) QV_PORTS_E50_(m, __VA_ARGS__)
#define QV_PORTS_E52_(m, x, ...) m(x) QV_PORTS_E51_(m, __VA_ARGS__)
#define QV_PORTS_E53_(m, x, ...) m(x) QV_PORTS_E52_(m, __VA_ARGS__)
#define QV_PORTS_E54_(m, x, ...) m(x) QV_PORTS_E53_(m, __VA_ARGS__)
#define QV_PORTS_E55_(m, x, ...) m(x) QV_PORTS_E54_(m, __VA_ARGS__)
#define QV_PORTS_E56_(m, x, ...) m(x) QV_PORTS_E55_(m, __VA_ARGS__)
#define QV_PORTS_E57_(m, x, ...) m(x) QV_PORTS_E56_(m, __VA_ARGS__)
#define QV_PORTS_E58_(m, x, ...) m(x) QV_PORTS_E57_(m, __VA_ARGS__)
#define QV_PORTS_E59_(m, x, ...) m(x) QV_PORTS_E58_(m, __VA_ARGS__)
#define QV_PORTS_E60_(m, x, ...) m(x) QV_PORTS_E59_(m, __VA_ARGS__)
#define QV_PORTS_E61_(m, x, ...) m(x) QV_PORTS_E60_(m, __VA_ARGS__)
#define QV_PORTS_E62_(m, x, ...) m(x) QV_PORTS_E61_(m, __VA_ARGS__)
#define QV_PORTS_E63_(m, x, ...) m(x) QV_PORTS_E62_(m, __VA_ARGS__)
#define QV_PORTS_E64_(m, x, ...) m(x) QV_PORTS_E63_(m, __VA_ARGS__)
#define QV_PORTS_E65_(m, x, ...) m(x) QV_PORTS_E64_(m, __VA_ARGS__)
#define QV_PORTS_E66_(m, x, ...) m(x) QV_PORTS_E65_(m, __VA_ARGS__)
#define QV_PORTS_E67_(m, x, ...) m(x) QV_PORTS_E66_(m, __VA_ARGS__)
#define QV_PORTS_E68_(m, x, ...) m(x) QV_PORTS_E67_(m, __VA_ARGS__)
#define QV_PORTS_E69_(m, x, ...) m(x) QV_PORTS_E68_(m, __VA_ARGS__)
#define QV_PORTS_E70_(m, x, ...) m(x) QV_PORTS_E69_(m, __VA_ARGS__)
#define QV_PORTS_E71_(m, x, ...) m(x) QV_PORTS_E70_(m, __VA_ARGS__)
#define QV_PORTS_E72_(m, x, ...) m(x) QV_PORTS_E71_(m, __VA_ARGS__)
#define QV_PORTS_E73_(m, x, ...) m(x) QV_PORTS_E72_(m, __VA_ARGS__)
#define QV_PORTS_E74_(m, x, ...) m(x) QV_PORTS_E73_(m, __VA_ARGS__)
#define QV_PORTS_E75_(m, x, ...) m(x) QV_PORTS_E74_(m, __VA_ARGS__)
#define QV_PORTS_E76_(m, x, ...) m(x) QV_PORTS_E75_(m, __VA_ARGS__)
#define QV_PORTS_E77_(m, x, ...) m(x) QV_PORTS_E76_(m, __VA_ARGS__)
#define QV_PORTS_E78_(m, x, ...) m(x) QV_PORTS_E77_(m, __VA_ARGS__)
#define QV_PORTS_E79_(m, x, ...) m(x) QV_PORTS_E78_(m, __VA_ARGS__)
#define QV_PORTS_E80_(m, x, ...) m(x) QV_PORTS_E79_(m, __VA_ARGS__)
#define QV_PORTS_EACH_(m, ...) \
  QV_PORTS_CAT_(QV_PORTS_E, QV_PORTS_CAT_(QV_PORTS_COUNT_(__VA_ARGS__), _))(m, __VA_ARGS__)

// Inside a port struct: lists the callbacks that are still empty.
#define QV_PORTS(...)                            \
  std::vector<const char*> unsetPorts() const {  \
    std::vector<const char*> out;                \
    QV_PORTS_EACH_(QV_PORTS_CHECK_, __VA_ARGS__) \
    return out;                                  \
  }

// The composition's record of ports handed over with members unset. Each
// is logged as an error line once; the root's test compares the list with
// the joins it knows are still open.
class PortAudit {
 public:
  template <class Ports>
  void check(const QString& name, const Ports& ports) {
    for (const char* member : ports.unsetPorts())
      note(name + QLatin1Char('.') + QLatin1String(member));
  }
  // An ordered registry's places that nobody took count as unset members.
  template <class Places>
  void checkPlaces(const QString& name, const Places& places) {
    for (const QString& place : places.placesNotTaken()) note(name + QLatin1Char('.') + place);
  }
  void note(const QString& member);
  // Sorted, without repeats.
  QStringList unset() const;

 private:
  QStringList unset_;
};

}  // namespace quorvex
