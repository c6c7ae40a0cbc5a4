// The notice line: clean-up of incoming notices, the choice between the outage message and
// the server notice, and the marquee arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/view/ui_state.h"

namespace jov::app {

inline constexpr std::string_view outageNotice =
    "ขณะนี้เซิฟเวอร์มีปัญหา อาจจะส่งผลกระทบกับระบบได้ รบกวนติดต่อทีมงานเพื่อแจ้งปัญหา ขอบคุณค่ะ";
inline constexpr size_t noticeMaxChars = 2048;
inline constexpr int64_t noticeStep = 2;  // pixels per tick of 50 ms

// Collapses white space runs to single spaces, trims, and cuts to 2,048 code points + "…".
std::string cleanNotice(std::string_view text);

// Stores a server notice and applies the notice selection; the caller repaints.
void setNotice(uiState& s, std::string_view text);

// Puts the outage message or the server notice on screen; an unchanged text keeps scrolling.
void refreshDisplayedNotice(uiState& s);

// One scroll cycle in pixels for a text of the given width, 0 when it cannot scroll.
int64_t noticeCycleSpan(int64_t textWidth, int64_t areaWidth);

// One ticker step on the UI thread (the caller checks the window and repaints).
void advanceNotice(uiState& s);

}  // namespace jov::app
