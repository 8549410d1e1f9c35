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

TEST(HideUserInfo, HidesEverythingFromTheSchemeSeparatorToTheLastAt) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  const Case cases[] = {
      // URLs that parse.
      {"ws://u:s3cret@b", "ws://xxxxx@b"},
      {"https://:pw@[::1]:443/", "https://xxxxx@[::1]:443/"},
      {"tcp://@b", "tcp://xxxxx@b"},
      {"HTTP://u%40x:p%3A@h", "HTTP://xxxxx@h"},
      {"mqtts://bench:pw@broker.example:8883/t?q=1#f", "mqtts://xxxxx@broker.example:8883/t?q=1#f"},
      // A "/", "?", "#", "@" or ":" in the user name or the password ends
      // the authority early or adds a separator: the text may no longer
      // parse, or parse with another user information.
      {"mqtts://bench:k9/Zq@broker.example:8883", "mqtts://xxxxx@broker.example:8883"},
      {"ws://ben/SECRET:pw@b", "ws://xxxxx@b"},
      {"https://bench:a?b@h/x", "https://xxxxx@h/x"},
      {"https://be?nch:pw@h", "https://xxxxx@h"},
      {"mqtt://bench:a#b@h:1883", "mqtt://xxxxx@h:1883"},
      {"mqtt://be#nch:pw@h", "mqtt://xxxxx@h"},
      {"tcp://bench:p@ss@h", "tcp://xxxxx@h"},
      {"tcp://be@nch:pw@h", "tcp://xxxxx@h"},
      {"ssl://be:nch:p:w@h:8883", "ssl://xxxxx@h:8883"},
      {"mqtts://u/?#@:x:p/?#@:y@broker.example", "mqtts://xxxxx@broker.example"},
      {"mqtts://bench:ab//cd@h", "mqtts://xxxxx@h"},
      // Without "://" everything up to the last "@" is hidden, scheme-like
      // text included.
      {"bench:Zq9w@broker.example:1883", "xxxxx@broker.example:1883"},
      {"mqtt:bench:S@b", "xxxxx@b"},
      {"mqtt:/bench:S@b", "xxxxx@b"},
      {"mailto:user@example.com", "xxxxx@example.com"},
      {"@h", "xxxxx@h"},
      // A "://" after an "@" is no scheme's: hidden from the start.
      {"u:p@h://x", "xxxxx@h://x"},
      {"bench:pw@h/x?to=http://a@b", "xxxxx@b"},
      {"a@b://u:p@h", "xxxxx@h"},
      // The last "@" counts, wherever it stands.
      {"mqtt://user@broker.example:1883/t?q=a@b#f@g", "mqtt://xxxxx@g"},
      {"https://platform.example/a@b", "https://xxxxx@b"},
      {"ws://a@b@c/d@e", "ws://xxxxx@e"},
      {"ws://x://u:p@h", "ws://xxxxx@h"},
      // Texts that do not parse at all.
      {"ws://u:s3 cr3t@b", "ws://xxxxx@b"},
      {"ws://u:p@[bad", "ws://xxxxx@[bad"},
      {"x y://u@h", "x y://xxxxx@h"},
      {"https://u:s3cret@plat form/x@y", "https://xxxxx@y"},
      // No "@": as written.
      {"", ""},
      {"platform.example", "platform.example"},
      {"https://platform.example/x?y#z", "https://platform.example/x?y#z"},
      {"ws://p w/u", "ws://p w/u"},
  };
  for (const Case& c : cases) EXPECT_EQ(hideUserInfo(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace config
