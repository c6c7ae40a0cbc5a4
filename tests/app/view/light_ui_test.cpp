#include "app/view/light_ui.h"

#include <gtest/gtest.h>

#include "app/view/appearance.h"
#include "app/view/theme_switch.h"
#include "recording_canvas.h"

namespace jov::app {
namespace {

using ui::Rect;

// Counts what the view asks of its window.
struct FakeHost {
  int repaints = 0, drags = 0, minimised = 0, closes = 0;
  std::vector<bool> cursors;
  std::vector<Rect> areas;  // parts repainted alone
  viewHost record() {
    return {[this] { ++repaints; }, [this](Rect r) { areas.push_back(r); },
            [this](bool hand) { cursors.push_back(hand); }, [this] { ++drags; }, [this] { ++minimised; },
            [this] { ++closes; }};
  }
};

struct FakeImage : ui::Image {
  int width() const override { return 256; }
  int height() const override { return 256; }
};

// A view whose actions record their calls as text.
struct Fixture {
  uiState s;
  FakeHost host;
  std::vector<std::string> calls;
  std::vector<std::string> guarded;
  bool guardAnswer = true;
  std::unique_ptr<LightView> view;

  explicit Fixture(bool withBackground = true) {
    viewActions a;
    a.startGame = [this] { calls.push_back("start"); };
    a.manualCheck = [this] { calls.push_back("check"); };
    a.hide = [this] { calls.push_back("hide"); };
    a.theme = [this] { calls.push_back("theme"); };
    a.windowMode = [this] { calls.push_back("window"); };
    a.bulletin = [this](int64_t m) { calls.push_back("bulletin" + std::to_string(m)); };
    a.lighting = [this](bool n) { calls.push_back(n ? "lighting new" : "lighting old"); };
    std::optional<backgroundActions> bg;
    if (withBackground) {
      bg = backgroundActions{[this] { calls.push_back("choose"); }, [this] { calls.push_back("restore"); },
                             [this](bool on) { calls.push_back(on ? "effects on" : "effects off"); },
                             [this](const std::string& id) {
                               guarded.push_back(id);
                               return guardAnswer;
                             }};
    }
    view = newLightView(s, host.record(), a, bg, "1.0.25", std::make_shared<FakeImage>());
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& c : view->controls()) out.push_back(c.id);
    return out;
  }
  const lightControl* control(const std::string& id) {
    list = view->controls();
    for (const auto& c : list)
      if (c.id == id) return &c;
    return nullptr;
  }
  std::vector<lightControl> list;
};

TEST(ControlList, SettingsPageInOrder) {
  Fixture f;
  f.s.windowMode = true;
  f.s.effectsKnown = true;
  f.s.gameEffects = false;
  f.s.newShader = true;
  f.s.bulletin = 2;
  f.s.ready = true;
  struct Want {
    const char* id;
    const char* label;
    Rect r;
    const char* kind;
    bool selected;
  } want[] = {
      {"min", "—", {352, 8, 36, 30}, "chrome", false},
      {"hide", "ซ่อน", {302, 8, 46, 30}, "chrome", false},
      {"close", "×", {392, 8, 36, 30}, "chrome", false},
      {"theme", "ธีมมืด", {252, 8, 46, 30}, "theme", false},
      {"tab0", "ตั้งค่าเกม", {16, 52, 204, 34}, "tab", true},
      {"tab1", "ช่วยเหลือ", {220, 52, 204, 34}, "tab", false},
      {"window", "Window mode", {24, 132, 192, 30}, "check", true},
      {"sound", "Perfect Sound", {224, 132, 192, 30}, "check", false},
      {"effectsOn", "เปิด", {196, 170, 108, 32}, "choice", false},
      {"effectsOff", "ปิด", {308, 170, 108, 32}, "choice", true},
      {"shader0", "แสงแบบเก่า", {196, 210, 108, 32}, "choice", false},
      {"shader1", "แสงแบบใหม่", {308, 210, 108, 32}, "choice", true},
      {"bulletin0", "ไม่บล็อก", {160, 248, 82, 32}, "choice", false},
      {"bulletin1", "ตอนกดเล่น", {246, 248, 82, 32}, "choice", false},
      {"bulletin2", "ทั้งหมด", {332, 248, 82, 32}, "choice", true},
      {"background", "เลือกภาพ", {160, 286, 256, 30}, "choice", false},
      {"start", "เริ่มเกม", {152, 372, 272, 32}, "primary", false},
      {"exit", "ปิดโปรแกรม", {16, 372, 124, 32}, "secondary", false},
  };
  auto list = f.view->controls();
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, want[i].id) << i;
    EXPECT_EQ(list[i].label, want[i].label) << want[i].id;
    EXPECT_EQ(list[i].r, want[i].r) << want[i].id;
    EXPECT_EQ(list[i].kind, want[i].kind) << want[i].id;
    EXPECT_EQ(list[i].selected, want[i].selected) << want[i].id;
  }
}

TEST(ControlList, PresenceAndSelectionFollowState) {
  Fixture f;
  // Unknown effects: neither choice is selected.
  EXPECT_FALSE(f.control("effectsOn")->selected);
  EXPECT_FALSE(f.control("effectsOff")->selected);
  EXPECT_TRUE(f.control("shader0")->selected);
  EXPECT_TRUE(f.control("bulletin0")->selected);

  f.s.loginBackground = true;
  EXPECT_EQ(f.control("background")->r, (Rect{160, 286, 124, 30}));
  ASSERT_NE(f.control("backgroundRestore"), nullptr);
  EXPECT_EQ(f.control("backgroundRestore")->r, (Rect{288, 286, 128, 30}));
  EXPECT_EQ(f.control("backgroundRestore")->label, "คืนภาพเดิม");

  f.s.darkTheme = true;
  EXPECT_TRUE(f.control("theme")->selected);

  f.s.page = 1;
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"min", "hide", "close", "theme", "tab0", "tab1", "update", "exit"}));
  EXPECT_EQ(f.control("update")->r, (Rect{32, 184, 376, 38}));
  EXPECT_EQ(f.control("update")->kind, "primary");
  EXPECT_TRUE(f.control("tab1")->selected);

  // The start button shows on every page except the help page.
  f.s.page = 7;
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"min", "hide", "close", "theme", "tab0", "tab1", "start", "exit"}));

  f.s.page = 0;
  f.s.busy = true;
  EXPECT_EQ(f.control("start")->label, "กรุณารอสักครู่");
}

TEST(HitTest, FirstContainingControlAndEdges) {
  Fixture f;
  auto list = f.view->controls();
  struct Case {
    int x, y;
    const char* id;  // "" for none
  } cases[] = {
      {352, 8, "min"},   {387, 37, "min"},       {388, 8, ""},      {391, 8, ""},       {392, 8, "close"},
      {100, 20, ""},     {16, 52, "tab0"},       {219, 85, "tab0"}, {220, 52, "tab1"},  {223, 86, ""},
      {415, 285, ""},    {415, 286, "background"}, {159, 300, ""},  {16, 372, "exit"},  {140, 380, ""},
      {423, 403, "start"}, {424, 403, ""},       {275, 20, "theme"},
  };
  for (const auto& c : cases) {
    const lightControl* hit = hitTest(list, c.x, c.y);
    EXPECT_EQ(hit ? hit->id : "", c.id) << c.x << "," << c.y;
  }
}

TEST(MouseDown, ActionsFocusAndRepaint) {
  Fixture f;
  f.view->mouseDown(200, 220, MouseButton::Right);  // right button never acts
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.host.repaints, 0);

  f.view->mouseDown(330, 180, MouseButton::Left);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"effects off"}));
  EXPECT_EQ(f.guarded, (std::vector<std::string>{"effectsOff"}));
  EXPECT_EQ(f.view->focusId(), "effectsOff");
  EXPECT_EQ(f.host.repaints, 1);

  f.view->mouseDown(230, 140, MouseButton::Left);  // sound flips the state only
  EXPECT_TRUE(f.s.perfectSound);
  EXPECT_EQ(f.calls.size(), 1u);

  f.view->mouseDown(250, 60, MouseButton::Left);  // help tab
  EXPECT_EQ(f.s.page, 1);
  EXPECT_EQ(f.view->focusId(), "");

  f.view->mouseDown(360, 20, MouseButton::Left);
  f.view->mouseDown(400, 20, MouseButton::Left);
  f.view->mouseDown(20, 380, MouseButton::Left);
  EXPECT_EQ(f.host.minimised, 1);
  EXPECT_EQ(f.host.closes, 2);
}

TEST(MouseDown, TitleStripDragAndEmptySpots) {
  Fixture f;
  f.view->mouseDown(100, 20, MouseButton::Left);
  f.view->mouseDown(5, 43, MouseButton::Left);
  EXPECT_EQ(f.host.drags, 2);
  f.view->mouseDown(5, 44, MouseButton::Left);
  f.view->mouseDown(100, 20, MouseButton::Right);
  EXPECT_EQ(f.host.drags, 2);
  EXPECT_EQ(f.host.repaints, 0);
  EXPECT_TRUE(f.guarded.empty());
}

TEST(MouseDown, GuardAndEnablingRule) {
  Fixture f;
  f.guardAnswer = false;
  f.view->mouseDown(330, 180, MouseButton::Left);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.host.repaints, 1);  // a refusal shows the refreshed state
  EXPECT_EQ(f.view->focusId(), "");

  f.guardAnswer = true;
  f.s.busy = true;
  f.view->mouseDown(330, 180, MouseButton::Left);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.host.repaints, 1);  // disabled: no repaint

  f.view->mouseDown(270, 20, MouseButton::Left);  // theme stays usable while busy
  EXPECT_EQ(f.calls, (std::vector<std::string>{"theme"}));

  // Without a background record there is no guard and the picture actions do nothing.
  Fixture bare(false);
  bare.view->mouseDown(200, 300, MouseButton::Left);
  bare.view->mouseDown(330, 180, MouseButton::Left);
  EXPECT_TRUE(bare.calls.empty());
  EXPECT_EQ(bare.host.repaints, 2);
}

TEST(MouseMove, HoverSkipsUnusableAndCursorChangesOncePerId) {
  Fixture f;
  f.view->mouseMove(200, 180);
  f.view->mouseMove(210, 185);  // same control
  EXPECT_EQ(f.view->hoverId(), "effectsOn");
  f.view->mouseMove(320, 180);
  EXPECT_EQ(f.view->hoverId(), "effectsOff");
  f.view->mouseMove(100, 20);
  EXPECT_EQ(f.host.cursors, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(f.host.repaints, 3);

  f.s.gameRunning = true;
  f.view->mouseMove(200, 180);  // locked setting under the pointer
  EXPECT_EQ(f.view->hoverId(), "");
  EXPECT_EQ(f.host.repaints, 3);
  f.view->mouseMove(200, 380);
  EXPECT_EQ(f.view->hoverId(), "start");
}

TEST(Keyboard, TabOrderWrapsAndSkipsUnusable) {
  Fixture f;
  std::vector<std::string> seen;
  for (int i = 0; i < 19; ++i) {
    f.view->keyDown(keyTab);
    seen.push_back(f.view->focusId());
  }
  auto ids = f.ids();
  std::vector<std::string> want(ids.begin(), ids.end());
  want.push_back("min");  // after "exit" comes the first control
  EXPECT_EQ(seen, want);
  EXPECT_EQ(f.host.repaints, 19);

  Fixture busy;
  busy.s.busy = true;
  std::vector<std::string> busySeen;
  for (int i = 0; i < 6; ++i) {
    busy.view->keyDown(keyTab);
    busySeen.push_back(busy.view->focusId());
  }
  EXPECT_EQ(busySeen, (std::vector<std::string>{"min", "hide", "close", "theme", "exit", "min"}));

  Fixture running;
  running.s.gameRunning = true;
  running.view->keyDown(keyTab);
  running.view->keyDown(keyTab);
  running.view->keyDown(keyTab);
  running.view->keyDown(keyTab);
  running.view->keyDown(keyTab);
  EXPECT_EQ(running.view->focusId(), "start");
}

TEST(Keyboard, EnterAndSpace) {
  Fixture f;
  f.view->keyDown(keyEnter);  // nothing focused
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.host.repaints, 1);

  for (int i = 0; i < 4; ++i) f.view->keyDown(keyTab);  // theme
  f.view->keyDown(keySpace);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"theme"}));
  EXPECT_EQ(f.guarded, (std::vector<std::string>{"theme"}));

  // Focus on the help tab, Enter switches the page and clears the focus; the next Enter
  // finds nothing to act on.
  f.view->keyDown(keyTab);
  f.view->keyDown(keyTab);
  EXPECT_EQ(f.view->focusId(), "tab1");
  f.view->keyDown(keyEnter);
  EXPECT_EQ(f.s.page, 1);
  EXPECT_EQ(f.view->focusId(), "");
  f.calls.clear();
  f.view->keyDown(keyEnter);
  EXPECT_TRUE(f.calls.empty());

  // A focus id that vanished with the page: Tab starts again at the first control.
  Fixture g;
  g.s.loginBackground = true;
  for (int i = 0; i < 17; ++i) g.view->keyDown(keyTab);
  EXPECT_EQ(g.view->focusId(), "backgroundRestore");
  g.s.loginBackground = false;
  int before = g.host.repaints;
  g.view->keyDown(keySpace);
  EXPECT_TRUE(g.calls.empty());
  EXPECT_EQ(g.host.repaints, before + 1);
  g.view->keyDown(keyTab);
  EXPECT_EQ(g.view->focusId(), "min");

  // Busy with the focus on start: Enter does nothing and does not repaint.
  Fixture b;
  b.s.ready = true;
  b.view->mouseDown(200, 380, MouseButton::Left);
  EXPECT_EQ(b.calls, (std::vector<std::string>{"start"}));
  b.s.busy = true;
  before = b.host.repaints;
  b.view->keyDown(keyEnter);
  EXPECT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.host.repaints, before);

  // A refusing guard repaints and stops.
  Fixture r;
  r.guardAnswer = false;
  r.view->keyDown(keyTab);
  r.view->keyDown(keyEnter);
  EXPECT_EQ(r.host.minimised, 0);
  EXPECT_EQ(r.host.repaints, 2);
}

TEST(ThemeSwitch, BoundsAndKnob) {
  EXPECT_EQ(themeSwitchBounds({252, 8, 46, 30}), (Rect{253, 11, 44, 24}));
  EXPECT_EQ(themeSwitchBounds({0, 0, 43, 23}), (Rect{0, 0, 44, 24}));  // truncates toward zero
  EXPECT_EQ(themeSwitchBounds({10, 10, 41, 21}), (Rect{9, 9, 44, 24}));

  for (bool dark : {false, true}) {
    const Palette& p = paletteFor(dark);
    test::RecordingCanvas c;
    drawThemeSwitch(c, {252, 8, 46, 30}, dark, p);
    ASSERT_FALSE(c.ops.empty());
    EXPECT_EQ(c.ops[0].op, "fill");
    EXPECT_EQ(c.ops[0].r, (Rect{253, 11, 44, 24}));
    EXPECT_EQ(c.ops[0].radius, 24);
    EXPECT_EQ(c.ops[0].c, dark ? p.primary : p.neutral);
    const test::DrawOp* knob = c.find("ellipse", {dark ? 276 : 256, 14, 18, 18});
    ASSERT_NE(knob, nullptr) << dark;
    EXPECT_EQ(knob->c, p.onPrimary);
    if (dark) {
      // Sun on the track at (265, 23): ring and eight rays; crescent on the knob.
      EXPECT_NE(c.find("ellipseOutline", {262, 20, 6, 6}), nullptr);
      EXPECT_NE(c.find("ellipse", {280, 18, 10, 10}), nullptr);
      EXPECT_EQ(c.find("ellipse", {280, 18, 10, 10})->c, p.background);
      EXPECT_NE(c.find("ellipse", {284, 16, 9, 9}), nullptr);
    } else {
      EXPECT_EQ(c.find("ellipse", {280, 18, 10, 10})->c, p.onPrimary);  // moon on the track
      EXPECT_EQ(c.find("ellipse", {284, 16, 9, 9})->c, p.neutral);
      EXPECT_EQ(c.find("ellipseOutline", {262, 20, 6, 6})->c, p.primary);  // sun on the knob at (265, 23)
    }
    int lines = 0;
    for (const auto& o : c.ops) lines += o.op == "line";
    EXPECT_EQ(lines, 8);
  }
  test::RecordingCanvas c;
  drawThemeSwitch(c, {252, 8, 46, 30}, true, paletteFor(true));
  std::vector<std::array<int, 4>> rays;
  for (const auto& o : c.ops)
    if (o.op == "line") rays.push_back({o.x1, o.y1, o.x2, o.y2});
  EXPECT_EQ(rays, (std::vector<std::array<int, 4>>{{270, 23, 272, 23}, {260, 23, 258, 23}, {265, 28, 265, 30},
                                                    {265, 18, 265, 16}, {269, 27, 270, 28}, {261, 27, 260, 28},
                                                    {269, 19, 270, 18}, {261, 19, 260, 18}}));
}

TEST(Paint, FrameTitleAndSettingsPage) {
  Fixture f;
  f.s.patchVersion = "2.3.4";
  f.s.patchMessage = "พร้อม";
  test::RecordingCanvas c;
  f.view->paint(c);
  const Palette& p = paletteFor(false);
  ASSERT_GE(c.ops.size(), 5u);
  EXPECT_EQ(c.ops[0].r, (Rect{0, 0, 440, 420}));
  EXPECT_EQ(c.ops[0].c, p.background);
  EXPECT_EQ(c.ops[1].r, (Rect{0, 0, 440, 44}));
  EXPECT_EQ(c.ops[1].c, p.surface);
  EXPECT_EQ(c.ops[2].op, "image");
  EXPECT_EQ(c.ops[2].r, (Rect{16, 9, 26, 26}));
  EXPECT_EQ(c.ops[3].text, "Orvane v1.0.25");
  EXPECT_EQ(c.ops.back().op, "outline");
  EXPECT_EQ(c.ops.back().r, (Rect{0, 0, 439, 419}));
  EXPECT_EQ(c.ops.back().c, p.border);

  ASSERT_NE(c.findText("ตั้งค่าก่อนเข้าเกม"), nullptr);
  EXPECT_EQ(c.findText("Runtime 2.3.4")->r, (Rect{282, 102, 134, 24}));
  EXPECT_EQ(c.findText("ภาพหน้า Login")->r, (Rect{24, 286, 130, 30}));
  // No notice: the status line sits where the notice box would be.
  EXPECT_EQ(c.findText("พร้อม")->r, (Rect{24, 336, 392, 28}));
  EXPECT_EQ(c.findText("ประกาศ"), nullptr);
  // Selected tab label in the inset rectangle, accent.
  EXPECT_EQ(c.findText("ตั้งค่าเกม")->r, (Rect{19, 55, 198, 28}));
  EXPECT_EQ(c.findText("ตั้งค่าเกม")->c, p.accent);
  EXPECT_EQ(c.findText("ช่วยเหลือ")->c, p.text);

  f.s.gameRunning = true;
  test::RecordingCanvas running;
  f.view->paint(running);
  EXPECT_NE(running.findText("เกมเปิดอยู่ · ล็อกการตั้งค่า"), nullptr);
  EXPECT_EQ(running.findText("ปิด")->c, p.mutedText);
  EXPECT_NE(running.find("fill", {308, 170, 108, 32}), nullptr);
  EXPECT_EQ(running.find("fill", {308, 170, 108, 32})->c, p.inset);
  f.s.gameCheckFailed = true;
  test::RecordingCanvas failed;
  f.view->paint(failed);
  EXPECT_NE(failed.findText("ตรวจสถานะเกมไม่ได้ · ล็อกการตั้งค่า"), nullptr);
}

TEST(Paint, HelpPage) {
  Fixture f;
  f.s.page = 1;
  f.s.patchVersion = "2.3.4";
  test::RecordingCanvas c;
  f.view->paint(c);
  EXPECT_NE(c.findText("ช่วยเหลือและอัปเดต"), nullptr);
  EXPECT_NE(c.findText("เวอร์ชันชุดเปิดเกม  2.3.4"), nullptr);
  bool credits = false;
  for (const auto& t : c.texts()) {
    if (t.text.rfind("เครดิต  ", 0) == 0) {
      credits = true;
      EXPECT_EQ(t.r, (Rect{32, 252, 376, 24}));
      EXPECT_TRUE(std::string_view(t.text).ends_with("   ·   Launcher v1.0.25")) << t.text;
    }
  }
  EXPECT_TRUE(credits);
  EXPECT_NE(c.findText("ตรวจและติดตั้งอัปเดต"), nullptr);
  EXPECT_EQ(c.findText("ตั้งค่าก่อนเข้าเกม"), nullptr);
}

TEST(Paint, BusyWithoutDownload) {
  struct Case {
    bool launching;
    double progress;
    int barWidth;  // 0: no bar
    const char* hint;
  } cases[] = {
      {false, 0.0, 0, "เตรียมไฟล์ให้พร้อมก่อนเข้าเกม"},
      {false, 0.5, 188, "เตรียมไฟล์ให้พร้อมก่อนเข้าเกม"},
      {false, 0.002, 0, "เตรียมไฟล์ให้พร้อมก่อนเข้าเกม"},  // 0.752 truncates to 0
      {true, 1.0, 376, "รอหน้าต่างเกมจอใหม่ แล้วจึงเปิดจอถัดไปได้"},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.s.busy = true;
    f.s.launching = k.launching;
    f.s.progress = k.progress;
    f.s.patchMessage = "กำลังตรวจอัปเดต";
    test::RecordingCanvas c;
    f.view->paint(c);
    const Palette& p = paletteFor(false);
    EXPECT_EQ(c.findText("กำลังตรวจอัปเดต")->r, (Rect{32, 130, 376, 30}));
    EXPECT_EQ(c.findText(k.hint)->r, (Rect{32, 174, 376, 26}));
    EXPECT_EQ(c.find("fill", {32, 224, 376, 8})->c, p.border);
    int bars = 0;
    for (const auto& o : c.ops)
      if (o.op == "fill" && o.r.Y == 224 && o.c == p.accent) {
        ++bars;
        EXPECT_EQ(o.r.W, k.barWidth);
      }
    EXPECT_EQ(bars, k.barWidth > 0 ? 1 : 0) << k.progress;
    // Only chrome, tabs, theme, start and exit are drawn while busy.
    EXPECT_EQ(c.findText("Window mode"), nullptr);
    EXPECT_EQ(c.findText("เปิด"), nullptr);
    EXPECT_NE(c.findText("ปิดโปรแกรม"), nullptr);
    const test::DrawOp* start = c.findText(k.launching ? "กำลังเปิดตัวเกม..." : "กรุณารอสักครู่");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->c, p.mutedText);
    EXPECT_EQ(c.find("fill", {152, 372, 272, 32})->c, p.inset);
    EXPECT_NE(c.findText("ตั้งค่าเกม"), nullptr);
  }
  // The help page's update button is not drawn while busy either.
  Fixture h;
  h.s.busy = true;
  h.s.page = 1;
  test::RecordingCanvas c;
  h.view->paint(c);
  EXPECT_EQ(c.findText("ตรวจและติดตั้งอัปเดต"), nullptr);
}

TEST(Paint, BusyWithDownload) {
  struct Case {
    double progress;
    int64_t received, total;
    double bps;
    int attempt;
    const char* headline;
    const char* percent;
    int bar;
    const char* amount;
    const char* speed;
  } cases[] = {
      {0.3, 13107200, 26214400, 0, 1, "กำลังดาวน์โหลดแพตช์", "50%", 188, "12.50 / 25.00 MB", "กำลังเชื่อมต่อ..."},
      {0.45, 1, 8, 2048, 2, "ติดตั้งแพตช์", "12%", 47, "0.00 / 0.00 MB", "2.0 KB/s"},  // 12.5 ties to even
      {0.44, 3, 8, 1048576, 3, "กำลังดาวน์โหลดแพตช์", "38%", 141, "0.00 / 0.00 MB", "1.00 MB/s"},  // 37.5 -> 38
      {0.9, 9, 8, 1048575, 2, "ติดตั้งแพตช์", "100%", 376, "0.00 / 0.00 MB", "1024.0 KB/s"},
      {0.1, 1, 1000, 1, 1, "กำลังดาวน์โหลดแพตช์", "0%", 0, "0.00 / 0.00 MB", "0.0 KB/s"},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.s.busy = true;
    f.s.progress = k.progress;
    f.s.patchMessage = "ติดตั้งแพตช์";
    f.s.download = {"patch-2.3.4.zip", k.received, k.total, k.bps, k.attempt};
    test::RecordingCanvas c;
    f.view->paint(c);
    const Palette& p = paletteFor(false);
    auto at = [&](Rect r) -> std::string {
      for (const auto& o : c.texts())
        if (o.r == r) return o.text;
      return "<none>";
    };
    EXPECT_EQ(at({32, 112, 376, 28}), k.headline) << k.progress;
    EXPECT_EQ(at({32, 151, 376, 24}), "patch-2.3.4.zip");
    EXPECT_EQ(at({32, 185, 280, 28}), k.amount);
    EXPECT_EQ(at({332, 185, 76, 28}), k.percent);
    EXPECT_EQ(c.findText(k.percent)->c, p.accent);
    EXPECT_EQ(c.findText(k.percent)->align, ui::Align::Center);
    EXPECT_EQ(at({32, 243, 250, 24}), k.speed);
    EXPECT_EQ(at({310, 243, 98, 24}), k.attempt > 1 ? "รอบ " + std::to_string(k.attempt) + "/3" : "<none>");
    int bar = 0;
    for (const auto& o : c.ops)
      if (o.op == "fill" && o.r.Y == 224 && o.c == p.accent) bar = o.r.W;
    EXPECT_EQ(bar, k.bar) << k.percent;
    EXPECT_EQ(c.findText("เตรียมไฟล์ให้พร้อมก่อนเข้าเกม"), nullptr);
  }
}

TEST(Paint, NoticeMarquee) {
  Fixture f;
  f.s.notice = "ข่าว";
  f.s.noticeOffset = 30;
  test::RecordingCanvas c;
  c.measuredWidth = 100;
  f.view->paint(c);
  const Palette& p = paletteFor(false);
  EXPECT_EQ(c.find("fill", {16, 336, 408, 28})->c, p.accentSoft);
  EXPECT_EQ(c.find("fill", {24, 340, 52, 20})->c, p.surface);
  EXPECT_EQ(c.findText("ประกาศ")->r, (Rect{24, 340, 52, 20}));
  EXPECT_EQ(f.s.noticeSpan, 328);  // a short notice still cycles over the whole area
  std::vector<Rect> copies;
  for (const auto& o : c.texts())
    if (o.text == "ข่าว") copies.push_back(o.r);
  EXPECT_EQ(copies, (std::vector<Rect>{{58, 340, 104, 20}, {386, 340, 104, 20}}));
  EXPECT_NE(c.find("clip", {88, 340, 328, 20}), nullptr);

  // A long text: span = width + 48; the offset is taken modulo the span.
  f.s.noticeOffset = 1100;
  test::RecordingCanvas wide;
  wide.measuredWidth = 1000;
  f.view->paint(wide);
  EXPECT_EQ(f.s.noticeSpan, 1048);
  copies.clear();
  for (const auto& o : wide.texts())
    if (o.text == "ข่าว") copies.push_back(o.r);
  EXPECT_EQ(copies, (std::vector<Rect>{{36, 340, 1004, 20}, {1084, 340, 1004, 20}}));

  // Measuring gives nothing: drawn once, no scrolling.
  for (std::optional<int> w : {std::optional<int>(), std::optional<int>(0)}) {
    test::RecordingCanvas flat;
    flat.measuredWidth = w;
    f.view->paint(flat);
    EXPECT_EQ(f.s.noticeSpan, 0);
    copies.clear();
    for (const auto& o : flat.texts())
      if (o.text == "ข่าว") copies.push_back(o.r);
    EXPECT_EQ(copies, (std::vector<Rect>{{88, 340, 328, 20}}));
  }
}

TEST(Paint, LooksOfHoverFocusAndDarkTheme) {
  Fixture f;
  f.s.ready = true;
  f.view->mouseMove(200, 380);  // hover start
  f.view->keyDown(keyTab);      // focus min
  test::RecordingCanvas c;
  f.view->paint(c);
  const Palette& p = paletteFor(false);
  EXPECT_EQ(c.find("fill", {152, 372, 272, 32})->c, p.primaryHover);
  EXPECT_EQ(c.findText("เริ่มเกม")->c, p.onPrimary);
  EXPECT_EQ(c.find("outline", {350, 6, 40, 34})->c, p.accent);

  // Focus on the theme switch: a pill-shaped ring around the switch itself.
  for (int i = 0; i < 3; ++i) f.view->keyDown(keyTab);
  test::RecordingCanvas t;
  f.view->paint(t);
  const test::DrawOp* ring = t.find("outline", {251, 9, 48, 28});
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->radius, 28);

  // The dark theme changes colours only: the same shapes in the same places.
  f.s.darkTheme = false;
  test::RecordingCanvas light;
  f.view->paint(light);
  f.s.darkTheme = true;
  test::RecordingCanvas dark;
  f.view->paint(dark);
  ASSERT_EQ(light.ops.size(), dark.ops.size());
  size_t differentColours = 0;
  for (size_t i = 0; i < light.ops.size(); ++i) {
    // The theme switch itself draws its other form.
    if (light.ops[i].r.Y >= 11 && light.ops[i].r.Y < 35 && light.ops[i].r.X >= 253 && light.ops[i].r.X < 297) continue;
    if (light.ops[i].op == "line") continue;
    EXPECT_EQ(light.ops[i].op, dark.ops[i].op) << i;
    EXPECT_EQ(light.ops[i].r, dark.ops[i].r) << i;
    differentColours += light.ops[i].c != dark.ops[i].c;
  }
  EXPECT_GT(differentColours, 10u);
  EXPECT_EQ(dark.ops[0].c, paletteFor(true).background);
}


// The cached paint: a canvas that keeps layers gets the still part of the view and the
// notice strip as layers and, frame after frame, only copies of them.
struct CachedPaint {
  Fixture f;
  test::RecordingCanvas c;
  CachedPaint() {
    c.keepsLayers = true;
    c.measuredWidth = 1000;
    f.s.ready = true;
    f.s.notice = "ข่าว";
  }
  // Ops recorded into each layer so far.
  std::vector<size_t> layerOps() const {
    std::vector<size_t> n;
    for (const auto& l : c.layers) n.push_back(l->ops.size());
    return n;
  }
  std::vector<test::DrawOp> paint() {
    c.ops.clear();
    f.view->paint(c);
    return c.ops;
  }
};

TEST(PaintCache, TicksCopyTheStripAtTheirOffset) {
  CachedPaint k;
  k.paint();
  ASSERT_EQ(k.c.layers.size(), 2u);  // the still layer, then the strip
  const std::vector<size_t> drawn = k.layerOps();
  EXPECT_EQ(k.f.s.noticeSpan, 1048);
  const test::DrawOp* text = k.c.layers[1]->findText("ข่าว");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->r, (Rect{0, 0, 1004, 20}));

  struct Case {
    int64_t offset;
    std::vector<Rect> strip;  // destinations of the strip's copies
    std::vector<int> from;    // their source x
  };
  for (const Case& t : std::vector<Case>{
           {0, {{88, 340, 328, 20}}, {0}},
           {720, {{88, 340, 328, 20}}, {720}},
           {721, {{88, 340, 327, 20}, {415, 340, 1, 20}}, {721, 0}},
           {1000, {{88, 340, 48, 20}, {136, 340, 280, 20}}, {1000, 0}},
           {1046, {{88, 340, 2, 20}, {90, 340, 326, 20}}, {1046, 0}},
       }) {
    k.f.s.noticeOffset = t.offset;
    std::vector<Rect> strip;
    std::vector<int> from;
    Rect still{};
    int stillArea = 0;
    for (const auto& o : k.paint()) {
      ASSERT_EQ(o.op, "blit") << t.offset;  // no drawing at all, no text layout
      if (o.layer == 1) {
        strip.push_back(o.r);
        from.push_back(o.x1);
      } else {
        stillArea += o.r.W * o.r.H;
        EXPECT_FALSE(o.r.X < 416 && o.r.X + o.r.W > 88 && o.r.Y < 360 && o.r.Y + o.r.H > 340)
            << "the still layer copied over the notice text";
        still = o.r;
      }
    }
    EXPECT_EQ(strip, t.strip) << t.offset;
    EXPECT_EQ(from, t.from) << t.offset;
    EXPECT_EQ(stillArea, 440 * 420 - 328 * 20) << t.offset;  // everything else, once
  }
  EXPECT_EQ(k.layerOps(), drawn) << "a layer was drawn again";
  EXPECT_EQ(k.c.layers.size(), 2u);

  // The ticker asks for the notice text only while nothing else changed.
  k.f.s.noticeOffset = 0;
  k.f.view->noticeTick();
  EXPECT_EQ(k.f.s.noticeOffset, 2);
  EXPECT_EQ(k.f.host.areas, (std::vector<Rect>{{88, 340, 328, 20}}));
  EXPECT_EQ(k.f.host.repaints, 0);
  k.f.s.patchMessage = "ใหม่";
  k.f.view->noticeTick();
  EXPECT_EQ(k.f.host.repaints, 1);
  EXPECT_EQ(k.f.host.areas.size(), 1u);
}

TEST(PaintCache, WhatRedrawsWhichLayer) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    bool still, strip;
  };
  for (const Case& t : std::vector<Case>{
           {"nothing", [](Fixture&) {}, false, false},
           {"offset", [](Fixture& f) { f.s.noticeOffset = 40; }, false, false},
           {"hover", [](Fixture& f) { f.view->mouseMove(200, 380); }, true, false},
           {"focus", [](Fixture& f) { f.view->keyDown(keyTab); }, true, false},
           {"page", [](Fixture& f) { f.s.page = 1; }, true, false},
           {"status text", [](Fixture& f) { f.s.patchMessage = "ตรวจแล้ว"; }, true, false},
           {"busy", [](Fixture& f) { f.s.busy = true; }, true, false},
           {"notice text", [](Fixture& f) { f.s.notice = "ข่าวใหม่"; }, false, true},
           {"theme", [](Fixture& f) { f.s.darkTheme = true; }, true, true},
       }) {
    CachedPaint k;
    k.paint();
    const std::vector<size_t> before = k.layerOps();
    t.change(k.f);
    k.paint();
    std::vector<size_t> after = k.layerOps();
    ASSERT_EQ(after.size(), 2u) << t.what << ": layers are redrawn, not made again";
    EXPECT_EQ(after[0] != before[0], t.still) << t.what;
    EXPECT_EQ(after[1] != before[1], t.strip) << t.what;
  }

  // Another resolution: both layers are made anew and the notice measured again.
  {
    CachedPaint k;
    k.paint();
    k.c.scaleOf = ui::Scale{144};
    k.c.measuredWidth = 600;
    k.paint();
    ASSERT_EQ(k.c.layers.size(), 4u);
    EXPECT_EQ(k.f.s.noticeSpan, 648);
  }

  // A notice appearing or going changes the still part (the box or the status line).
  CachedPaint k;
  k.f.s.notice.clear();
  auto ops = k.paint();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].r, (Rect{0, 0, 440, 420}));
  EXPECT_NE(k.c.layers[0]->findText(k.f.s.patchMessage), nullptr);
  k.f.s.notice = "ข่าว";
  size_t stillOps = k.c.layers[0]->ops.size();
  k.paint();
  EXPECT_GT(k.c.layers[0]->ops.size(), stillOps);
  EXPECT_NE(k.c.layers[0]->find("fill", noticeBox), nullptr);
}

}  // namespace
}  // namespace jov::app
