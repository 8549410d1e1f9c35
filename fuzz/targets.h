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
// One exchange whose responses are the input bytes, read through a scripted
// transport: only a response with the request's PID + 1 and request
// identifier may be accepted.
int exchangeRead(const std::uint8_t* data, std::size_t size);
// re300::unmarshal of the envelope and of response messages.
int envelopeParse(const std::uint8_t* data, std::size_t size);
// config::Load of the input as a configuration file.
int configLoad(const std::uint8_t* data, std::size_t size);
// The flag parser on the input as an argument list (arguments split at NUL).
int flagParse(const std::uint8_t* data, std::size_t size);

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
};

}  // namespace fuzz
