// The commission report for people: one self-contained HTML page (no
// network, no script, prints on A4) rendered through mstch from the template
// the package installs, with the fan curve as an inline SVG chart.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "tools/envobench/commission_report.h"

namespace envobench {

inline constexpr std::string_view reportTemplateName = "commission-report.html.mustache";

// Where the template is: share/envobench/ beside the running program (the
// build tree) or in ../share/envobench/ from it (installed: /usr/bin and
// /usr/share/envobench). Empty when neither holds it.
std::string reportTemplatePath();

// The page for r from the template text.
std::string reportHTML(const CommissionReport& r, const std::string& tmpl);

}  // namespace envobench
