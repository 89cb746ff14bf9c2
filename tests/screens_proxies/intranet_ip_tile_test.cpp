// The intranet address tile follows the local address holder: a spinner
// while it is being determined, "No network" for none found, else the
// address.
#include "proxies_fixture.h"
#include "screens/proxies/intranet_ip_tile.h"

namespace quorvex::test {
namespace {

class IntranetIpTileTest : public ScreenTest {};

TEST_F(IntranetIpTileTest, ShowsTheAddressStateOfTheHolder) {
  IntranetIpTile tile(state, window.get());
  struct Case {
    const char* name;
    std::optional<QString> address;
    bool spinner;
    QString shown;
  };
  for (const Case& c : {Case{"being determined", std::nullopt, true, ""},
                        Case{"an address", QStringLiteral("192.168.1.23"), false, "192.168.1.23"},
                        Case{"none found", QString(), false, "No network"},
                        Case{"determined again", std::nullopt, true, ""}}) {
    SCOPED_TRACE(c.name);
    state.localIpProvider.set(c.address);
    EXPECT_EQ(tile.determining(), c.spinner);
    EXPECT_EQ(tile.valueText(), c.shown);
  }
}

}  // namespace
}  // namespace quorvex::test
