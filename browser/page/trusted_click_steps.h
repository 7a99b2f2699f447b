#pragma once
// What the trusted click paths share: their pauses and the note on a
// new-window link the click kept in the tab.
#include <chrono>

namespace vexa::trusted_click {

// After the target was found, before anything else of the click.
constexpr std::chrono::milliseconds kBeforeClick{60};
// After the press, before the page is read again.
constexpr std::chrono::milliseconds kAfterClick{250};
constexpr const char* kPopupRewrite = "target=_blank → _self (navigation landed in pinned tab)";

}  // namespace vexa::trusted_click
