// The intranet address tile follows the local address holder: a spinner
// while it is being determined, "No network" for none found, else the
// address.
#include "proxies_fixture.h"
#include "screens/proxies/intranet_ip_tile.h"
#include "ui_common/theme/theme.h"

#include <QLabel>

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

// The theme sizes its fonts in pixels: a point-size step would be lost.
TEST_F(IntranetIpTileTest, TheAddressIsOneStepLargerThanTheBodyText) {
  IntranetIpTile tile(state, window.get());
  auto* value = tile.findChild<QLabel*>(QStringLiteral("intranetIpValue"));
  ASSERT_NE(value, nullptr);
  const QFont body = Theme::current().font(TextRole::bodyMedium);
  ASSERT_GT(body.pixelSize(), 0);
  EXPECT_EQ(value->font().pixelSize(), body.pixelSize() + 1);
}

}  // namespace
}  // namespace quorvex::test
