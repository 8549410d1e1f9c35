// Throughput of the frame decoder over noise and the CPU cost of one whole
// request exchange over an in-memory transport.
#include <benchmark/benchmark.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/wrappers.pb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/re300/exchange.h"
#include "internal/re300/frame.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes mustEncode(const std::string& payload) {
  auto frame = Encode({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  if (!frame) std::abort();
  return *frame;
}

// 64 KiB of random noise that holds no header pair, then one valid frame.
Bytes noiseThenFrame() {
  Bytes buf(64 * 1024);
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : buf) b = static_cast<std::uint8_t>(byte(rng));
  for (std::size_t i = 0; i + 1 < buf.size(); ++i) {
    if (buf[i] == Start && buf[i + 1] == Version) buf[i + 1] = 0;
  }
  if (buf.back() == Start) buf.back() = 0;
  const Bytes frame = mustEncode(std::string(32, 'x'));
  buf.insert(buf.end(), frame.begin(), frame.end());
  return buf;
}

void BM_DecodeNoise64KiB(benchmark::State& state) {
  const Bytes buf = noiseThenFrame();
  for (auto _ : state) {
    DecodeResult d = Decode(buf);
    if (d.err || d.discard != buf.size()) state.SkipWithError("frame not found");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buf.size()));
}
BENCHMARK(BM_DecodeNoise64KiB);

// A card that answers every request at once: writes are accepted whole, and
// the next read returns the response frame prepared for the request
// identifier that Conn sends next (1, 2, ..., 32767, 0, ...).
class InstantCard final : public Transport {
 public:
  explicit InstantCard(std::int32_t respPID) {
    google::protobuf::StringValue resp;
    resp.set_value("relay_power=on relay_heater=off");
    const std::string payload = *marshal(resp);
    for (std::int32_t id = 0; id <= 0x7FFF; ++id) {
      com::protobuf::gen::Mc30UserProWrapper env;
      env.set_cmd(respPID);
      env.set_reqid(id);
      env.set_payload(payload);
      env.set_status(0);
      frames_[static_cast<std::size_t>(id)] = mustEncode(*marshal(env));
    }
  }

  IOResult Read(std::span<std::uint8_t> p) override {
    const Bytes& f = frames_[next_ & 0x7FFF];
    const std::size_t n = std::min(p.size(), f.size());
    std::memcpy(p.data(), f.data(), n);
    return {n, base::Error()};
  }
  IOResult Write(std::span<const std::uint8_t> p) override {
    ++next_;
    benchmark::DoNotOptimize(p.data());
    return {p.size(), base::Error()};
  }
  base::Error Close() override { return base::Error(); }

 private:
  std::array<Bytes, 0x8000> frames_;
  std::uint32_t next_ = 0;
};

void BM_StatusExchange(benchmark::State& state) {
  auto card = std::make_shared<InstantCard>(68);
  Conn c(card, 0, base::discardLogger());
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), std::chrono::hours(24));
  const google::protobuf::Empty req;
  google::protobuf::StringValue resp;
  for (auto _ : state) {
    if (base::Error err = c.roundTrip(ctx, 67, req, resp)) {
      state.SkipWithError(err.text().c_str());
      break;
    }
  }
  cancel();
}
BENCHMARK(BM_StatusExchange);

}  // namespace
}  // namespace re300
