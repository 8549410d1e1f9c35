/*
 * Turns a commission record into the values an mstch template needs, then renders the page.
 * Numbers and times are formatted as text here, and the fan curve is worked out to finished SVG
 * coordinates. reportTemplatePath only locates the template: the caller reads it and passes its
 * text to reportHTML, which builds the step, curve and transition lists and adds the output of
 * chart to them. No state is kept between calls.
 */
#include "tools/envobench/commission_html.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <mstch/mstch.hpp>

#include "internal/base/number_form.h"

namespace envobench {

namespace {

namespace fs = std::filesystem;

// The chart's plot area in the template's viewBox (640 x 340).
constexpr double plotLeft = 70, plotRight = 610, plotTop = 20, plotBottom = 290;

// Linear from 0 to 100 percent: 0 gives 70, 50 gives 340 and 100 gives 610.
double xOf(double percent) { return plotLeft + (plotRight - plotLeft) * percent / 100.0; }

std::string coordinate(double v) { return fmt::format("{:.1f}", v); }

std::string cell(const std::optional<float>& v) { return v ? base::shortForm(*v) : std::string("-"); }

// The rpm axis's top: the highest speed rounded up to a whole 500 (at least 500).
double rpmTop(const std::vector<CurveRow>& curve) {
  // Starting from 0 and skipping missing or non-finite readings keeps the result finite and at
  // least 500, so yOf can divide by it. A highest speed of 2901 gives 3000, and exactly 3000 stays
  // 3000.
  float most = 0;
  for (const CurveRow& row : curve) {
    for (const auto& r : row.rpm) {
      if (r && std::isfinite(*r)) most = std::max(most, *r);
    }
  }
  return std::max(500.0, std::ceil(most / 500.0) * 500.0);
}

mstch::map chart(const std::vector<CurveRow>& curve) {
  const double top = rpmTop(curve);
  // SVG y grows downwards, so the height is subtracted from the bottom edge: 0 rpm lies at 290 and
  // top at 20. The clamp puts a negative reading on the axis.
  const auto yOf = [&](double rpm) { return plotBottom - (plotBottom - plotTop) * std::clamp(rpm, 0.0, top) / top; };
  mstch::array xTicks, yTicks, fans;
  for (int p = 0; p <= 100; p += 10) {
    xTicks.push_back(mstch::map{{"x", coordinate(xOf(p))}, {"label", std::to_string(p)}});
  }
  const double step = top / 5;
  for (int i = 0; i <= 5; ++i) {
    yTicks.push_back(mstch::map{{"y", coordinate(yOf(step * i))}, {"label", base::shortForm(static_cast<float>(step * i))}});
  }
  for (std::size_t f = 0; f < 2; ++f) {
    std::string points;
    mstch::array dots;
    for (const CurveRow& row : curve) {
      // A missing or non-finite reading adds neither a point nor a dot, so the points before and
      // after it become neighbours in the list.
      if (f >= row.rpm.size() || !row.rpm[f] || !std::isfinite(*row.rpm[f])) continue;
      const std::string cx = coordinate(xOf(row.percent)), cy = coordinate(yOf(*row.rpm[f]));
      points += (points.empty() ? "" : " ") + cx + "," + cy;
      dots.push_back(mstch::map{{"cx", cx},
                                {"cy", cy},
                                {"label", fmt::format("fan {} at {}%: {} rpm", f + 1, row.percent, cell(row.rpm[f]))}});
    }
    // A fan without a single reading gets no entry, hence no legend. Class and legend place come
    // from f, so fan 2 keeps its own (x 200, text at 220) even when fan 1 is absent.
    if (dots.empty()) continue;
    const double legendX = plotLeft + 20 + 110.0 * static_cast<double>(f);
    fans.push_back(mstch::map{{"class", fmt::format("fan{}", f + 1)},
                              {"name", fmt::format("fan {}", f + 1)},
                              {"points", points},
                              {"dots", dots},
                              {"legend_x", coordinate(legendX)},
                              {"legend_text_x", coordinate(legendX + 20)}});
  }
  return mstch::map{{"x_ticks", xTicks}, {"y_ticks", yTicks}, {"fans", fans}};
}

// For use as a CSS class, where a space would split "not checked" into two classes.
std::string underscored(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

}  // namespace

std::string reportTemplatePath() {
  // The link gives the running program's own path, whatever the working directory is. The
  // error_code overloads make a failure end in an empty path instead of an exception.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  for (const fs::path& dir : {exe.parent_path() / "share/envobench", exe.parent_path() / "../share/envobench"}) {
    const fs::path p = dir / reportTemplateName;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return std::string();
}

std::string reportHTML(const CommissionReport& r, const std::string& tmpl) {
  mstch::array steps, rows, transitions;
  int n = 0;
  for (const StepResult& s : r.steps) {
    steps.push_back(mstch::map{{"number", std::to_string(++n)},
                               {"name", s.name},
                               {"verdict", std::string(verdictName(s.verdict))},
                               {"verdict_class", underscored(verdictName(s.verdict))},
                               {"figures", s.figures}});
  }
  for (const CurveRow& c : r.curve) {
    // A row may hold fewer than two fans; a missing entry shows as "-", just like a reading that
    // was not reported.
    const auto at = [](const std::vector<std::optional<float>>& v, std::size_t i) {
      return i < v.size() ? cell(v[i]) : std::string("-");
    };
    rows.push_back(mstch::map{{"percent", std::to_string(c.percent)},
                              {"drive1", at(c.drive, 0)},
                              {"rpm1", at(c.rpm, 0)},
                              {"drive2", at(c.drive, 1)},
                              {"rpm2", at(c.rpm, 1)}});
  }
  for (const InputTransition& t : r.transitions) {
    transitions.push_back(
        mstch::map{{"step", t.step}, {"input", t.input}, {"from", t.from}, {"to", t.to}, {"at", utcText(t.at)}});
  }
  // The has_ flags let the template leave out a whole section, and stopped_other is set only when
  // a reason exists and the run was not interrupted, so just one of the two explanations applies.
  mstch::map context{
      {"totem", r.totem},
      {"card_name", r.cardName},
      {"card_identity", r.cardIdentity},
      {"parameter_version", r.parameterVersion},
      {"compiled", r.compiled},
      {"host", r.host},
      {"version", r.version},
      {"start", utcText(r.start)},
      {"end", utcText(r.end)},
      {"summary", closingLine(r)},
      {"interrupted", r.interrupted},
      {"stopped", r.stopped},
      {"stopped_other", !r.interrupted && !r.stopped.empty()},
      {"steps", steps},
      {"has_curve", !r.curve.empty()},
      {"curve", rows},
      {"has_transitions", !r.transitions.empty()},
      {"transitions", transitions},
  };
  const mstch::map c = chart(r.curve);
  // emplace keeps an entry that already exists, so the chart's keys must differ from those above.
  for (const auto& [k, v] : c) context.emplace(k, v);
  return mstch::render(tmpl, context);
}

}  // namespace envobench
