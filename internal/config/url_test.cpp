#include "internal/config/url.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(IsWebURL, NeedsHTTPSchemeAndHost) {
  for (std::string_view u : {"https://platform.example", "http://platform.example:8080/api/v1?x=1#f",
                             "HTTP://platform.example", "HtTpS://10.0.0.1", "https://[2001:db8::1]:443/",
                             "https://user@platform.example/"}) {
    EXPECT_TRUE(isWebURL(u)) << u;
  }
  for (std::string_view u : {"", "platform.example", "ftp://platform.example", "https:platform.example",
                             "http:///path", "https://", "//platform.example", "https://exa mple.com",
                             " https://platform.example", "https://platform.example/\n", "http://[::1",
                             "mqtt://broker.example"}) {
    EXPECT_FALSE(isWebURL(u)) << u;
  }
}

TEST(IsBrokerURL, NeedsBrokerSchemeAndHost) {
  for (std::string_view u : {"mqtt://broker.example", "mqtts://broker.example:8883", "tcp://10.0.0.2:1883",
                             "SSL://broker.example", "MQTT://[::1]:1883"}) {
    EXPECT_TRUE(isBrokerURL(u)) << u;
  }
  for (std::string_view u : {"", "broker.example:1883", "ws://broker.example", "https://broker.example",
                             "mqtt:broker", "mqtt://", "tcp://:1883"}) {
    EXPECT_FALSE(isBrokerURL(u)) << u;
  }
}

}  // namespace
}  // namespace config
