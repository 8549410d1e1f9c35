// The fuzz targets: each takes one input and checks the invariants of the code
// it drives. libFuzzer runs them through main.cpp; the replay test runs the
// stored inputs (seeds and found crashes) through them in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// re300::Decode on a receive buffer, and Encode/Decode round trips.
int frameDecode(const std::uint8_t* data, std::size_t size);
// Several exchanges on one connection, each answered by bytes of the input,
// some with a deadline that passes before or while they read: the first
// response on the line with the request's PID + 1 and request identifier
// must be accepted, and nothing else.
int exchangeRead(const std::uint8_t* data, std::size_t size);
// re300::unmarshal of the envelope and of response messages.
int envelopeParse(const std::uint8_t* data, std::size_t size);
// config::Load of the input as a configuration file, with secrets planted in
// it and in the decoded record: no message may show one.
int configLoad(const std::uint8_t* data, std::size_t size);
// The five commands' flag parsers on the input as an argument list
// (arguments split at NUL), against the flag syntax and their bounds.
int flagParse(const std::uint8_t* data, std::size_t size);
// base::quote: one line of printable text that reads back as the input.
int quoteText(const std::uint8_t* data, std::size_t size);
// The USB selector matching and the port resolution built on it.
int usbSelector(const std::uint8_t* data, std::size_t size);
// re300-diag's request resolution and FIELD=VALUE assignments.
int diagRequest(const std::uint8_t* data, std::size_t size);
// re300-diag's read: the request as resolve and setFields make it, read
// through the read-only client and the client over a recording transport:
// nothing may be written for an identifier outside the read-only allowlist.
int diagRead(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
  std::string_view name;  // also the folder of its inputs under fuzz/corpus
  Target run;
};

// The one list of the targets: fuzz/CMakeLists.txt makes a program fuzz_<name>
// of each line, so keep one {"name", function}, entry a line.
inline constexpr NamedTarget allTargets[] = {
    {"frame_decode", frameDecode},
    {"exchange_read", exchangeRead},
    {"envelope_parse", envelopeParse},
    {"config_load", configLoad},
    {"flag_parse", flagParse},
    {"quote_text", quoteText},
    {"usb_selector", usbSelector},
    {"diag_request", diagRequest},
    {"diag_read", diagRead},
};

}  // namespace fuzz
