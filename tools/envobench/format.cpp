/*
 * Turns card readings and drive values into output text, and prints the status line from them. The
 * list and status functions first strip readings down to their plain Value through readingValues,
 * so validity flags are lost on that path; only readingAt looks at Valid. Printing is split in
 * two: one overload fetches the status and passes it to the other, which formats and flushes.
 */
#include "tools/envobench/format.h"

#include <fmt/format.h>

#include "internal/base/number_form.h"
#include "internal/re300/client.h"

namespace envobench {

std::string readingValue(std::span<const re300::Reading> values, std::int64_t index) {
  // The sign test must come first: cast to unsigned, -1 would become a huge number, and the cast
  // is only meaningful for an index known to be non-negative.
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
    // The bar goes before each element but the first, so three values get two bars and none
    // trails.
    if (i > 0) out += '|';
    out += base::shortForm(values[i]);
  }
  return out;
}

std::string readingAt(std::span<const re300::Reading> values, std::size_t index) {
  // The bounds test short-circuits, so Valid is never read past the end.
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

base::Error printStatus(const base::Context& ctx, re300::Client& client, std::ostream& output) {
  auto status = client.Status(ctx);
  // Returns before output is touched, so a failed read leaves no partial line.
  if (!status) return status.error();
  printStatus(*status, output);
  return base::Error();
}

void printStatus(const re300::Status& status, std::ostream& output) {
  // Readings flagged invalid are printed too, which keeps each fan at its own position in the
  // list.
  const std::vector<float> rpm = readingValues(status.FanSpeed);
  output << fmt::format("status: relay_power={} relay_heater={} fan_rpm={} fan_pwm={}\n",
                        relayValue(status.RelayDrive, re300::RelayPowerIndex),
                        relayValue(status.RelayDrive, re300::RelayHeaterIndex), base::listForm(rpm),
                        base::listForm(status.FanPWM));
  // Shown at once, also when the output is a pipe: the commands that print
  // status lines go on to wait.
  output.flush();
}

}  // namespace envobench
