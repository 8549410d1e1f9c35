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

TEST(HideUserInfo, ReplacesTheWholeUserInformation) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  const Case cases[] = {
      // Parsed as URIs: the user information as the parser finds it.
      {"ws://u:s3cret@b", "ws://xxxxx@b"},
      {"mqtt://user@broker.example:1883/t?q=a@b#f@g", "mqtt://xxxxx@broker.example:1883/t?q=a@b#f@g"},
      {"https://:pw@[::1]:443/", "https://xxxxx@[::1]:443/"},
      {"tcp://@b", "tcp://xxxxx@b"},
      {"HTTP://u%40x:p%3A@h", "HTTP://xxxxx@h"},
      // No user information: unchanged.
      {"", ""},
      {"https://platform.example/a@b", "https://platform.example/a@b"},
      {"mailto:user@example.com", "mailto:user@example.com"},
      {"platform.example", "platform.example"},
      // Not URIs: from "://" to the last "@" before the next "/".
      {"ws://u:s3 cr3t@b", "ws://xxxxx@b"},
      {"ws://a@b@c/d@e", "ws://xxxxx@c/d@e"},
      {"ws://u:p@[bad", "ws://xxxxx@[bad"},
      {"x y://u@h", "x y://xxxxx@h"},
      {"ws://p w/u@h", "ws://p w/u@h"},
      {"u:p @h", "u:p @h"},
  };
  for (const Case& c : cases) EXPECT_EQ(hideUserInfo(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace config
