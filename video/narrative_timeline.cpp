#include <algorithm>

#include "base/json_fields.h"
#include "video/narrative.h"

namespace vexa::Narrative {
namespace {

// A zero, negative or tiny factor must never divide by zero or run time backwards.
constexpr double kMinimumRate = 0.0001;

struct Stretch {
  std::string op;
  double t = 0;
  double to = 0;
};

// A span without its op or either time takes no part in the timeline.
std::optional<Stretch> stretchOf(const json& span) {
  auto op = base::textField(span, "op");
  auto t = base::numberField(span, "t");
  auto to = base::numberField(span, "to");
  if (!op || !t || !to) return std::nullopt;
  return Stretch{*op, *t, *to};
}

double rateOf(const json& span) { return std::max(kMinimumRate, base::numberField(span, "factor").value_or(1.0)); }

const json& elements(const json& spans) {
  static const json none = json::array();
  return spans.is_array() ? spans : none;
}

}  // namespace

double spanOutputDuration(const json& span) {
  auto stretch = stretchOf(span);
  if (!stretch) return 0;
  double length = std::max(0.0, stretch->to - stretch->t);
  if (stretch->op == "cut") return 0;
  if (stretch->op == "speed") return length / rateOf(span);
  if (stretch->op == "pause") return length + base::numberField(span, "duration").value_or(0.0);
  return length;
}

double outputDuration(const json& spans) {
  double total = 0;
  for (const auto& span : elements(spans)) total += spanOutputDuration(span);
  return total;
}

std::optional<double> mapSourceTime(const json& spans, double x) {
  const json& list = elements(spans);
  double out = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    auto stretch = stretchOf(list[i]);
    if (!stretch) continue;
    if (stretch->t > x) return out;
    bool last = i + 1 == list.size();
    bool holds = x >= stretch->t && (x < stretch->to || (last && x == stretch->to));
    if (holds) {
      if (stretch->op == "cut") return std::nullopt;
      if (stretch->op == "speed") return out + (x - stretch->t) / rateOf(list[i]);
      // A pause's hold comes after its stretch, so its stretch maps before the hold.
      return out + (x - stretch->t);
    }
    out += spanOutputDuration(list[i]);
  }
  return out;
}

std::vector<SayLine> sayLines(const json& spans) {
  std::vector<SayLine> lines;
  for (const auto& span : elements(spans)) {
    auto op = base::textField(span, "op");
    auto say = base::textField(span, "say");
    auto t = base::numberField(span, "t");
    if (op == "keep" && say && !say->empty() && t) lines.push_back({*t, *say});
  }
  return lines;
}

}  // namespace vexa::Narrative
