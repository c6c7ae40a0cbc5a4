#include "app/view/light_ui.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/view/appearance.h"
#include "app/view/notice.h"
#include "app/view/theme_switch.h"
#include "base/error.h"

namespace jov::app {

using ui::Align;
using ui::FontKind;
using ui::Rect;

namespace {

constexpr int stripSpare = 8;
constexpr int rowChecks = 132, rowEffects = 170, rowLighting = 210, rowBulletin = 248, rowPicture = 286;

// The filled part of the progress track, truncated toward zero; nothing at zero width.
void fillProgress(ui::Canvas& cv, double fraction, ui::Color c) {
  int w = static_cast<int>(progressTrack.W * fraction);
  if (w > 0) cv.fill({progressTrack.X, progressTrack.Y, w, progressTrack.H}, c, 8);
}

template <class F>
std::function<void()> orNothing(F f) {
  if (f) return f;
  return [] {};
}

}  // namespace

LightView::LightView(uiState& state, viewHost host, viewActions actions, std::optional<backgroundActions> bg,
                     std::string launcherVersion, std::shared_ptr<const ui::Image> logo)
    : s_(state), host_(std::move(host)), actions_(std::move(actions)), bg_(std::move(bg)),
      version_(std::move(launcherVersion)), logo_(std::move(logo)) {}

std::unique_ptr<LightView> newLightView(uiState& state, viewHost host, viewActions actions,
                                        std::optional<backgroundActions> bg, std::string launcherVersion,
                                        std::shared_ptr<const ui::Image> logo) {
  return std::make_unique<LightView>(state, std::move(host), std::move(actions), std::move(bg), std::move(launcherVersion),
                                     std::move(logo));
}

std::vector<lightControl> LightView::controls() {
  std::vector<lightControl> list;
  list.reserve(20);
  auto add = [&](std::string id, std::string label, Rect r, std::string kind, bool selected,
                 std::function<void()> action) {
    list.push_back({std::move(id), std::move(label), r, std::move(kind), selected, std::move(action)});
  };
  const viewHost* host = &host_;
  uiState* s = &s_;

  add("min", "—", {352, 8, 36, 30}, "chrome", false, [host] { host->minimise(); });
  add("hide", "ซ่อน", {302, 8, 46, 30}, "chrome", false, orNothing(actions_.hide));
  add("close", "×", {392, 8, 36, 30}, "chrome", false, [host] { host->requestClose(); });
  add("theme", "ธีมมืด", {252, 8, 46, 30}, "theme", s_.darkTheme, orNothing(actions_.theme));
  const char* tabLabels[2] = {"ตั้งค่าเกม", "ช่วยเหลือ"};
  for (int i = 0; i < 2; ++i) {
    add("tab" + std::to_string(i), tabLabels[i], {16 + 204 * i, 52, 204, 34}, "tab", s_.page == i,
        [this, s, i] {
          s->page = i;
          focus_.clear();
        });
  }

  if (s_.page == 0) {
    add("window", "Window mode", {24, rowChecks, 192, 30}, "check", s_.windowMode, orNothing(actions_.windowMode));
    add("sound", "Perfect Sound", {224, rowChecks, 192, 30}, "check", s_.perfectSound,
        [s] { s->perfectSound = !s->perfectSound; });
    auto effects = bg_ && bg_->effects ? bg_->effects : std::function<void(bool)>([](bool) {});
    add("effectsOn", "เปิด", {196, rowEffects, 108, 32}, "choice", s_.effectsKnown && s_.gameEffects,
        [effects] { effects(true); });
    add("effectsOff", "ปิด", {308, rowEffects, 108, 32}, "choice", s_.effectsKnown && !s_.gameEffects,
        [effects] { effects(false); });
    auto lighting = actions_.lighting ? actions_.lighting : std::function<void(bool)>([](bool) {});
    add("shader0", "แสงแบบเก่า", {196, rowLighting, 108, 32}, "choice", !s_.newShader, [lighting] { lighting(false); });
    add("shader1", "แสงแบบใหม่", {308, rowLighting, 108, 32}, "choice", s_.newShader, [lighting] { lighting(true); });
    auto bulletin = actions_.bulletin ? actions_.bulletin : std::function<void(int64_t)>([](int64_t) {});
    const char* bulletinLabels[3] = {"ไม่บล็อก", "ตอนกดเล่น", "ทั้งหมด"};
    for (int i = 0; i < 3; ++i) {
      add("bulletin" + std::to_string(i), bulletinLabels[i], {160 + 86 * i, rowBulletin, 82, 32}, "choice",
          s_.bulletin == i, [bulletin, i] { bulletin(i); });
    }
    Rect choose = s_.loginBackground ? Rect{160, rowPicture, 124, 30} : Rect{160, rowPicture, 256, 30};
    add("background", "เลือกภาพ", choose, "choice", false, orNothing(bg_ ? bg_->choose : nullptr));
    if (s_.loginBackground) {
      add("backgroundRestore", "คืนภาพเดิม", {288, rowPicture, 128, 30}, "choice", false,
          orNothing(bg_ ? bg_->restore : nullptr));
    }
  }
  if (s_.page == 1) {
    add("update", "ตรวจและติดตั้งอัปเดต", {32, 184, 376, 38}, "primary", false, orNothing(actions_.manualCheck));
  } else {
    add("start", startButtonLabel(s_), {152, 372, 272, 32}, "primary", false, orNothing(actions_.startGame));
  }
  add("exit", "ปิดโปรแกรม", {16, 372, 124, 32}, "secondary", false, [host] { host->requestClose(); });
  return list;
}

const lightControl* hitTest(const std::vector<lightControl>& list, int x, int y) {
  for (const auto& c : list) {
    if (c.r.contains(x, y)) return &c;
  }
  return nullptr;
}

bool LightView::guardAllows(const std::string& id) {
  if (!bg_ || !bg_->beforeAction) return true;
  return bg_->beforeAction(id);
}

void LightView::mouseDown(int x, int y, MouseButton b) {
  if (b != MouseButton::Left) return;
  auto list = controls();
  const lightControl* c = hitTest(list, x, y);
  if (!c) {
    if (y < titleStrip.Y + titleStrip.H) host_.beginWindowDrag();
    return;
  }
  if (!guardAllows(c->id)) {
    host_.repaint();
    return;
  }
  if (!lightControlEnabled(s_, c->id)) return;
  focus_ = c->id;
  c->action();
  host_.repaint();
}

void LightView::mouseMove(int x, int y) {
  auto list = controls();
  std::string next;
  for (const auto& c : list) {
    if (c.r.contains(x, y) && lightControlEnabled(s_, c.id)) {
      next = c.id;
      break;
    }
  }
  if (next == hover_) return;
  hover_ = next;
  host_.repaint();
  host_.setHandCursor(!hover_.empty());
}

void LightView::keyDown(int vk) {
  auto list = controls();
  if (vk == keyTab && !list.empty()) {
    size_t start = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!focus_.empty() && list[i].id == focus_) {
        start = i + 1;
        break;
      }
    }
    for (size_t k = 0; k < list.size(); ++k) {
      const auto& c = list[(start + k) % list.size()];
      if (lightControlEnabled(s_, c.id)) {
        focus_ = c.id;
        break;
      }
    }
  } else if (vk == keyEnter || vk == keySpace) {
    for (const auto& c : list) {
      if (focus_.empty() || c.id != focus_) continue;
      if (!guardAllows(c.id)) {
        host_.repaint();
        return;
      }
      if (!lightControlEnabled(s_, c.id)) return;
      c.action();
      break;
    }
  }
  host_.repaint();
}

void LightView::paintUncached(ui::Canvas& cv) { drawView(cv, true); }

// Everything the still layer shows depends on these fields and on hover and focus; the
// notice text, its offset and its span belong to the strip.
bool LightView::stillLayerCurrent() const {
  if (!still_ || hover_ != stillHover_ || focus_ != stillFocus_) return false;
  auto look = [](const uiState& s) {
    return std::tie(s.page, s.windowMode, s.perfectSound, s.newShader, s.gameEffects, s.effectsKnown, s.gameRunning,
                    s.gameCheckFailed, s.bulletin, s.busy, s.launching, s.ready, s.download, s.patchVersion,
                    s.patchMessage, s.progress, s.darkTheme, s.loginBackground);
  };
  return look(s_) == look(stillState_) && s_.notice.empty() == stillState_.notice.empty();
}

void LightView::paint(ui::Canvas& cv) {
  // Layers hold device pixels: a new resolution makes them, and the notice's measure, anew.
  if (cv.scale() != layerScale_) {
    still_.reset();
    strip_.reset();
    stripValid_ = false;
    layerScale_ = cv.scale();
  }
  if (!stillLayerCurrent()) {
    if (!still_) still_ = cv.makeLayer(viewRect.W, viewRect.H);
    if (!still_) {
      paintUncached(cv);
      return;
    }
    drawView(still_->canvas(), false);
    stillState_ = s_;
    stillHover_ = hover_;
    stillFocus_ = focus_;
  }
  if (s_.notice.empty()) {
    cv.blit(*still_, viewRect, 0, 0);
    return;
  }
  // Around the notice text, then the text: no pixel is written twice.
  const Rect& t = noticeTextArea;
  cv.blit(*still_, {0, 0, viewRect.W, t.Y}, 0, 0);
  cv.blit(*still_, {0, t.Y, t.X, t.H}, 0, t.Y);
  cv.blit(*still_, {t.X + t.W, t.Y, viewRect.W - t.X - t.W, t.H}, t.X + t.W, t.Y);
  cv.blit(*still_, {0, t.Y + t.H, viewRect.W, viewRect.H - t.Y - t.H}, 0, t.Y + t.H);
  composeNotice(cv);
}

void LightView::noticeTick() {
  advanceNotice(s_);
  if (stillLayerCurrent()) {
    host_.repaintArea(noticeTextArea);
  } else {
    host_.repaint();
  }
}

// The notice text over its box colour, measured and drawn once per text and palette; each
// paint copies the strip in at most two pieces.
void LightView::composeNotice(ui::Canvas& cv) {
  const Palette& p = paletteFor(s_.darkTheme);
  const Rect& t = noticeTextArea;
  if (!stripValid_ || stripText_ != s_.notice || stripDark_ != s_.darkTheme) {
    stripValid_ = true;
    stripText_ = s_.notice;
    stripDark_ = s_.darkTheme;
    stripWidth_ = cv.measure(s_.notice, FontKind::Regular);
    stripSpan_ = stripWidth_ ? noticeCycleSpan(*stripWidth_, t.W) : 0;
    // A few spare pixels of background after the cycle: a scaled copy may round one device
    // pixel past its end.
    const int w = (stripSpan_ > 0 ? static_cast<int>(stripSpan_) : t.W) + stripSpare;
    if (!strip_ || strip_->width() != w || strip_->height() != t.H) strip_ = cv.makeLayer(w, t.H);
    if (strip_) {
      ui::Canvas& sc = strip_->canvas();
      sc.fill({0, 0, w, t.H}, p.accentSoft, 0);
      const int textW = stripSpan_ > 0 ? *stripWidth_ + 4 : t.W;
      sc.text({0, 0, textW, t.H}, s_.notice, FontKind::Regular, p.accent, Align::Left);
    }
  }
  s_.noticeSpan = stripSpan_;
  if (!strip_) {
    drawNoticeText(cv, stripWidth_);
    return;
  }
  if (stripSpan_ == 0) {
    cv.blit(*strip_, {0, 0, t.W, t.H}, t.X, t.Y);
    return;
  }
  const int span = static_cast<int>(stripSpan_);
  const int offset = static_cast<int>(s_.noticeOffset % stripSpan_);
  const int first = std::min(span - offset, t.W);
  cv.blit(*strip_, {offset, 0, first, t.H}, t.X, t.Y);
  if (first < t.W) cv.blit(*strip_, {0, 0, t.W - first, t.H}, t.X + first, t.Y);
}

// The marquee drawn directly: the text once, or twice one span apart, clipped to its area.
void LightView::drawNoticeText(ui::Canvas& cv, std::optional<int> width) {
  const Palette& p = paletteFor(s_.darkTheme);
  int64_t span = width ? noticeCycleSpan(*width, noticeTextArea.W) : 0;
  s_.noticeSpan = span;
  cv.clip(noticeTextArea);
  if (!width || span == 0) {
    s_.noticeSpan = 0;
    cv.text(noticeTextArea, s_.notice, FontKind::Regular, p.accent, Align::Left);
  } else {
    int offset = static_cast<int>(s_.noticeOffset % span);
    int sp = static_cast<int>(span);
    cv.text({noticeTextArea.X - offset, noticeTextArea.Y, *width + 4, noticeTextArea.H}, s_.notice, FontKind::Regular,
            p.accent, Align::Left);
    cv.text({noticeTextArea.X + sp - offset, noticeTextArea.Y, *width + 4, noticeTextArea.H}, s_.notice,
            FontKind::Regular, p.accent, Align::Left);
  }
  cv.unclip();
}

void LightView::drawView(ui::Canvas& cv, bool noticeText) {
  const Palette& p = paletteFor(s_.darkTheme);
  cv.fill(viewRect, p.background, 0);
  cv.fill(titleStrip, p.surface, 0);
  if (logo_) cv.image(*logo_, logoRect);
  cv.text(titleRect, "Orvane v" + version_, FontKind::Bold, p.text, Align::Left);
  cv.fill(tabStrip, p.inset, 8);
  cv.fill(cardRect, p.surface, 10);
  cv.outline(cardRect, p.border, 7);

  if (s_.busy && s_.download.Total <= 0) {
    cv.text({32, 130, 376, 30}, s_.patchMessage, FontKind::Bold, p.text, Align::Left);
    cv.text({32, 174, 376, 26}, s_.launching ? "รอหน้าต่างเกมจอใหม่ แล้วจึงเปิดจอถัดไปได้" : "เตรียมไฟล์ให้พร้อมก่อนเข้าเกม",
            FontKind::Regular, p.mutedText, Align::Left);
    cv.fill(progressTrack, p.border, 8);
    fillProgress(cv, s_.progress, p.accent);
  } else if (s_.busy) {
    const DownloadProgress& d = s_.download;
    // The download stage reports fractions below the next stage's start.
    const bool downloading = s_.progress < runtimepatch::verifyStageStart;
    cv.text({32, 112, 376, 28}, downloading ? std::string("กำลังดาวน์โหลดแพตช์") : s_.patchMessage, FontKind::Bold,
            p.text, Align::Left);
    cv.text({32, 151, 376, 24}, d.Name, FontKind::Regular, p.mutedText, Align::Left);
    cv.text({32, 185, 280, 28}, d.AmountText(), FontKind::Bold, p.text, Align::Left);
    cv.text({332, 185, 76, 28}, format("%.0f%%", d.Fraction() * 100), FontKind::Bold, p.accent, Align::Center);
    cv.fill(progressTrack, p.border, 8);
    fillProgress(cv, d.Fraction(), p.accent);
    cv.text({32, 243, 250, 24}, d.SpeedText(), FontKind::Regular, p.mutedText, Align::Left);
    if (d.Attempt > 1) {
      cv.text({310, 243, 98, 24}, format("รอบ %d/%d", d.Attempt, runtimepatch::downloadAttempts), FontKind::Regular,
              p.mutedText, Align::Left);
    }
  } else if (s_.page == 0) {
    const char* status = s_.gameCheckFailed ? "ตรวจสถานะเกมไม่ได้ · ล็อกการตั้งค่า"
                         : s_.gameRunning   ? "เกมเปิดอยู่ · ล็อกการตั้งค่า"
                                            : "ตั้งค่าก่อนเข้าเกม";
    cv.text({24, 102, 250, 24}, status, FontKind::Bold, p.text, Align::Left);
    cv.text({282, 102, 134, 24}, "Runtime " + s_.patchVersion, FontKind::Regular, p.mutedText, Align::Left);
    cv.text({24, rowEffects, 150, 32}, "เอฟเฟคในเกม", FontKind::Regular, p.mutedText, Align::Left);
    cv.text({24, rowLighting, 150, 32}, "แสงในเกม", FontKind::Regular, p.mutedText, Align::Left);
    cv.text({24, rowBulletin, 130, 32}, "บล็อกประกาศ", FontKind::Regular, p.mutedText, Align::Left);
    cv.text({24, rowPicture, 130, 30}, "ภาพหน้า Login", FontKind::Regular, p.mutedText, Align::Left);
  } else if (s_.page == 1) {
    cv.text({32, 112, 360, 28}, "ช่วยเหลือและอัปเดต", FontKind::Bold, p.text, Align::Left);
    cv.text({32, 151, 376, 26}, "เวอร์ชันชุดเปิดเกม  " + s_.patchVersion, FontKind::Regular, p.mutedText, Align::Left);
    cv.text({32, 252, 376, 24}, "เครดิต  " + std::string(creditsText) + "   ·   Launcher v" + version_, FontKind::Regular,
            p.mutedText, Align::Left);
  }

  if (!s_.notice.empty()) {
    cv.fill(noticeBox, p.accentSoft, 6);
    cv.fill(noticeLabel, p.surface, 4);
    cv.text(noticeLabel, "ประกาศ", FontKind::Regular, p.accent, Align::Center);
    // Nothing else is drawn over the notice text area, so the still layer can leave it out.
    if (noticeText) drawNoticeText(cv, cv.measure(s_.notice, FontKind::Regular));
  } else {
    cv.text({24, 336, 392, 28}, s_.patchMessage, FontKind::Regular, p.mutedText, Align::Left);
  }

  for (const auto& c : controls()) {
    if (s_.busy && c.kind != "chrome" && c.kind != "tab" && c.id != "exit" && c.id != "start" && c.id != "theme")
      continue;
    const bool enabled = lightControlEnabled(s_, c.id);
    const bool hovered = c.id == hover_;
    const bool focused = c.id == focus_;
    const ui::Color labelColor = enabled ? p.text : p.mutedText;
    const ui::Color hoverFill = hovered && enabled ? p.hover : p.surface;
    const Rect& r = c.r;
    if (c.kind == "tab") {
      Rect inner{r.X + 3, r.Y + 3, r.W - 6, r.H - 6};
      if (c.selected) {
        cv.fill(inner, p.surface, 6);
      } else if (hovered && enabled) {
        cv.fill(r, p.hover, 6);
      }
      cv.text(c.selected ? inner : r, c.label, FontKind::Bold, c.selected && enabled ? p.accent : labelColor,
              Align::Center);
    } else if (c.kind == "theme") {
      if (hovered) cv.fill(r, p.hover, 6);
      drawThemeSwitch(cv, r, c.selected, p);
    } else if (c.kind == "check") {
      if (hovered && enabled) cv.fill(r, p.hover, 6);
      Rect box{r.X, r.Y + 7, 16, 16};
      cv.fill(box, p.surface, 4);
      cv.outline(box, p.border, 7);
      if (c.selected) {
        cv.fill(box, enabled ? p.primary : p.neutral, 4);
        cv.fill({r.X + 5, r.Y + 12, 6, 6}, p.onPrimary, 2);
      }
      cv.text({r.X + 24, r.Y, r.W - 24, r.H}, c.label, FontKind::Regular, labelColor, Align::Left);
    } else if (c.kind == "choice") {
      cv.fill(r, c.selected && enabled ? p.accentSoft : !enabled ? p.inset : hoverFill, 7);
      cv.outline(r, p.border, 7);
      if (c.selected && enabled) cv.outline(r, p.accent, 7);
      cv.text(r, c.label, FontKind::Regular, c.selected && enabled ? p.accent : labelColor, Align::Center);
    } else if (c.kind == "chrome") {
      if (hovered) cv.fill(r, p.accentSoft, 6);
      cv.text(r, c.label, FontKind::Bold, hovered && enabled ? p.accent : labelColor, Align::Center);
    } else if (c.kind == "primary") {
      cv.fill(r, !enabled ? p.inset : hovered ? p.primaryHover : p.primary, 8);
      cv.text(r, c.label, FontKind::Bold, enabled ? p.onPrimary : p.mutedText, Align::Center);
    } else if (c.kind == "secondary") {
      cv.fill(r, hoverFill, 8);
      cv.outline(r, p.border, 7);
      cv.text(r, c.label, FontKind::Regular, p.mutedText, Align::Center);
    }
    if (focused && enabled) {
      if (c.kind == "theme") {
        Rect b = themeSwitchBounds(r);
        cv.outline({b.X - 2, b.Y - 2, b.W + 4, b.H + 4}, p.accent, 28);
      } else {
        cv.outline({r.X - 2, r.Y - 2, r.W + 4, r.H + 4}, p.accent, 7);
      }
    }
  }
  cv.outline({0, 0, 439, 419}, p.border, 7);
}

}  // namespace jov::app
