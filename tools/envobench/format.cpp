#include "tools/envobench/format.h"

#include "internal/base/number_form.h"

namespace envobench {

std::string readingValue(std::span<const re300::Reading> values, std::int64_t index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= values.size()) return "";
  return base::shortForm(values[static_cast<std::size_t>(index)].Value);
}

std::string readingSlice(std::span<const re300::Reading> values) {
  const std::vector<float> plain = readingValues(values);
  return floatSlice(plain);
}

std::string floatSlice(std::span<const float> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += '|';
    out += base::shortForm(values[i]);
  }
  return out;
}

std::string readingAt(std::span<const re300::Reading> values, std::size_t index) {
  if (index >= values.size() || !values[index].Valid) return "";
  return base::wholeForm(values[index].Value);
}

std::string floatAt(std::span<const float> values, std::size_t index) {
  if (index >= values.size()) return "";
  return base::fourDecimalForm(values[index]);
}

bool relayClosed(float drive) { return drive != 0.0f; }

std::string relayValue(std::span<const float> values, std::size_t index) {
  if (index >= values.size()) return "unavailable";
  return relayClosed(values[index]) ? "closed" : "open";
}

std::vector<float> readingValues(std::span<const re300::Reading> values) {
  std::vector<float> out;
  out.reserve(values.size());
  for (const re300::Reading& r : values) out.push_back(r.Value);
  return out;
}

}  // namespace envobench
