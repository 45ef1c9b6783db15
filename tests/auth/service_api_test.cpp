// The service's addresses, built from the build's settings.
#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "vostel/config.hpp"

namespace vostel::auth {
namespace {

TEST(ServiceAddresses, BuildEveryOperationFromTheSettings) {
  const std::string api(config::API_BASE);
  EXPECT_EQ(service_url("link_account"), api + "/index.php?endpoint=link_account");
  EXPECT_EQ(device_registration_url(), api + "/auth/device.php");
  EXPECT_EQ(signin_page_url(54321), std::string(config::SIGNIN_BASE) + "/login/signin.php?connector_port=54321");
}

}  // namespace
}  // namespace vostel::auth
