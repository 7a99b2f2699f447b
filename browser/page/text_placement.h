#pragma once
// What the read fallback and the layout metrics share when they place a
// recognised text among the page's layout boxes.
#include <algorithm>
#include <string_view>

namespace vexa::text_placement {

// Drawn pixels rather than text: never the place of a recognised text.
inline bool isVisualTag(std::string_view tag) {
  return tag == "CANVAS" || tag == "SVG" || tag == "IMG" || tag == "VIDEO" || tag == "IFRAME";
}

// The page's wide containers: a text there says little about where it is.
inline bool isCoarseTag(std::string_view tag) {
  return tag == "#DOCUMENT" || tag == "HTML" || tag == "BODY" || tag == "MAIN" || tag == "ARTICLE";
}

// The area two boxes share; 0 unless they overlap with both a width and a height.
template <class A, class B>
double overlapArea(const A& a, const B& b) {
  double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The share of the text's area that the box covers.
template <class Text, class Box>
double coveredShare(const Text& text, const Box& box) {
  return overlapArea(text, box) / text.area;
}

}  // namespace vexa::text_placement
