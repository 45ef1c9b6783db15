// The service's addresses: operation names and query values must reach the service intact.
#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "vostel/config.hpp"

namespace vostel::auth {
namespace {

TEST(ServiceAddresses, BuildEveryOperationFromTheSettings) {
  const std::string api(config::API_BASE);
  EXPECT_EQ(service_url("link_account"), api + "/index.php?endpoint=link_account");
  EXPECT_EQ(service_url("replay_put", {{"match_id", "EUW1_123"}, {"part", "0"}}),
            api + "/index.php?endpoint=replay_put&match_id=EUW1_123&part=0");
  // Outside values never add keys or change the path.
  EXPECT_EQ(service_url("rank_past", {{"puuid", "a&b=c?d/e #f+é"}}),
            api + "/index.php?endpoint=rank_past&puuid=a%26b%3Dc%3Fd%2Fe%20%23f%2B%C3%A9");
  EXPECT_EQ(page_operation_url("item_build", {{"champion", "Kai'Sa"}}), api + "/?endpoint=item_build&champion=Kai%27Sa");
  EXPECT_EQ(champ_icon_url("145"), api + "/champ_icon.php?px=32&id=145");
  EXPECT_EQ(device_registration_url(), api + "/auth/device.php");
  EXPECT_EQ(signin_page_url(54321), std::string(config::SIGNIN_BASE) + "/login/signin.php?connector_port=54321");
}

}  // namespace
}  // namespace vostel::auth
