// libFuzzer entry of one fuzz target; ENVOBENCH_FUZZ_TARGET names its function.
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::ENVOBENCH_FUZZ_TARGET(data, size);
}
