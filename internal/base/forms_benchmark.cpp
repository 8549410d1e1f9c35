// Cost of the number forms and the quoted form that every sweep row and watch
// line goes through.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "internal/base/number_form.h"
#include "internal/base/quote.h"

namespace {

// The fixed seed makes each run format the same 1024 floats, so timings from two runs can be
// compared.
std::vector<float> sampleFloats() {
  std::mt19937 rng(7);
  std::vector<float> values;
  while (values.size() < 1024) {
    // Reinterpreting 32 random bits spreads the samples over the whole exponent range, including
    // negatives, subnormals and infinities, so both plain and scientific output get timed.
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    // A NaN is the one float unequal to itself, so this drops NaNs and keeps infinities.
    if (f == f) values.push_back(f);
  }
  return values;
}

template <std::string (*Form)(float)>
void BM_FloatForm(benchmark::State& state) {
  const std::vector<float> values = sampleFloats();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Form(values[i++ % values.size()]));
  }
}
BENCHMARK(BM_FloatForm<base::shortForm>)->Name("shortForm");
BENCHMARK(BM_FloatForm<base::wholeForm>)->Name("wholeForm");
BENCHMARK(BM_FloatForm<base::fourDecimalForm>)->Name("fourDecimalForm");

void BM_ThreeDecimalForm(benchmark::State& state) {
  double elapsed = 0.001;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::threeDecimalForm(elapsed));
    // The step changes the digits on each pass: 0.001, 4.0133, 8.0256 and so on.
    elapsed += 4.0123;
  }
}
BENCHMARK(BM_ThreeDecimalForm);

void BM_ListForm(benchmark::State& state) {
  const std::vector<float> fans = {1500.0f, 1480.0f};
  for (auto _ : state) benchmark::DoNotOptimize(base::listForm(fans));
}
BENCHMARK(BM_ListForm);

void BM_Quote(benchmark::State& state) {
  // The text holds a newline, a valid two-byte é and a lone 0xff, which is never valid UTF-8.
  const std::string text =
      "read PID 68 status: awaiting PID 68: context deadline exceeded\ncaf\xc3\xa9 \xff";
  for (auto _ : state) benchmark::DoNotOptimize(base::quote(text));
}
BENCHMARK(BM_Quote);

}  // namespace
