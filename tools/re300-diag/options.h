// The command line that read, info and dump share: how to reach the card
// (-config, or -port / -usb with -baud, -address and -timeout, which also
// override the configuration's re300 values) and, for read and info, -json
// and -watch, parsed by the house flag parser, before or after the
// positional arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/flags.h"

namespace re300diag {

// The link flags given on the command line; absent ones leave the
// configuration's value, or the agent's default without -config.
struct LinkFlags {
  std::optional<std::string> port;
  std::optional<std::string> usbVID;
  std::optional<std::string> usbPID;
  std::optional<std::string> usbSerial;
  std::optional<std::int64_t> baud;
  std::optional<std::int32_t> address;
  std::optional<base::Duration> timeout;

  // Whether -port or -usb names the card's port.
  bool namesPort() const { return port || usbVID; }
};

struct Options {
  std::string configPath;
  std::string tracePath;  // -trace: where the frames are recorded
  LinkFlags link;
  bool json = false;
  std::optional<base::Duration> watch;  // the pause between polls of -watch
  std::vector<std::string> positional;  // what follows the flags
};

// Defines the flags of read, info and dump (named by fs's name) on fs, bound
// to o: the link flags, and -json and -watch but for dump.
void defineFlags(base::FlagSet& fs, Options& o);

// Parses args with fs, flags also after positional arguments, which are
// appended to positional: a word after one that begins with "-" is a flag
// again, but for a lone "-" and a negative number; everything after a lone
// "--" is positional. A parse error comes back unchanged (base::ErrHelp for
// -h).
base::Error parseInterspersed(base::FlagSet& fs, const std::vector<std::string>& args,
                              std::vector<std::string>& positional);

// Parses args with a flag set named after the subcommand, as
// parseInterspersed does.
base::Result<Options> parseOptions(const std::string& subcommand, const std::vector<std::string>& args);

// Splits VID:PID[:SERIAL]; VID and PID must be hexadecimal text.
base::Error parseUSB(std::string_view text, LinkFlags& link);

}  // namespace re300diag
