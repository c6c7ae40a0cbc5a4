// The launcher's single custom-drawn view: the list of virtual controls rebuilt from the
// state for every paint, mouse event and key press, the input rules, and the paint.
// Nothing here talks to the operating system: the window side is a viewHost.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/view/ui_state.h"
#include "ui/canvas.h"

namespace jov::app {

struct lightControl {
  std::string id;
  std::string label;
  ui::Rect r;
  std::string kind;  // chrome, theme, tab, check, choice, primary, secondary
  bool selected = false;
  std::function<void()> action;
};

// Picture actions and the guard that runs before every control's action.
struct backgroundActions {
  std::function<void()> choose;
  std::function<void()> restore;
  std::function<void(bool)> effects;
  std::function<bool(const std::string&)> beforeAction;
};

// The actions behind the controls; each belongs to the flow that owns it.
struct viewActions {
  std::function<void()> startGame;
  std::function<void()> manualCheck;
  std::function<void()> hide;
  std::function<void()> theme;
  std::function<void()> windowMode;
  std::function<void(int64_t)> bulletin;
  std::function<void(bool)> lighting;
};

// What the view asks of its window; every entry must be set.
struct viewHost {
  std::function<void()> repaint;
  // Repaints only this part of the view (view pixels); the rest stays on screen as it is.
  std::function<void(ui::Rect)> repaintArea;
  std::function<void(bool hand)> setHandCursor;
  // Lets the system move the borderless window with the mouse (a caption drag).
  std::function<void()> beginWindowDrag;
  std::function<void()> minimise;
  std::function<void()> requestClose;
};

enum class MouseButton { Left, Right, Middle };

inline constexpr int keyTab = 9, keyEnter = 13, keySpace = 32;

// Fixed regions of the view. The view fills the window, so viewRect is also the window's
// client size; the title strip is where a press on no control drags the window.
inline constexpr ui::Rect viewRect{0, 0, 440, 420};
inline constexpr ui::Rect titleStrip{0, 0, viewRect.W, 44};
inline constexpr ui::Rect logoRect{16, 9, 26, 26};
inline constexpr ui::Rect titleRect{50, 7, 196, 28};
inline constexpr ui::Rect tabStrip{16, 52, 408, 34};
inline constexpr ui::Rect cardRect{16, 98, 408, 230};
inline constexpr ui::Rect progressTrack{32, 224, 376, 8};
// The notice rectangles follow the card.
inline constexpr int noticeBoxHeight = 28, noticeLabelWidth = 52;
inline constexpr ui::Rect noticeBox{cardRect.X, cardRect.Y + cardRect.H + 8, cardRect.W, noticeBoxHeight};
inline constexpr ui::Rect noticeLabel{cardRect.X + 8, cardRect.Y + cardRect.H + 12, noticeLabelWidth,
                                      noticeBoxHeight - 8};
inline constexpr ui::Rect noticeTextArea{cardRect.X + noticeLabelWidth + 20, cardRect.Y + cardRect.H + 12,
                                         noticeBox.W - 80, noticeBoxHeight - 8};

inline constexpr std::string_view creditsText = "ทีมงาน Orvane";

class LightView {
 public:
  LightView(uiState& state, viewHost host, viewActions actions, std::optional<backgroundActions> bg,
            std::string launcherVersion, std::shared_ptr<const ui::Image> logo);

  // The controls for the current state, in hit-test and keyboard order.
  std::vector<lightControl> controls();

  // Paints from two cached layers: the still part of the view, redrawn only when what it
  // shows changes, and the notice text drawn once into a strip that the marquee only
  // copies at its offset. Where the canvas keeps no layers it draws everything directly.
  void paint(ui::Canvas& c);
  // Draws the whole view from scratch with no cache; paint() must give the same pixels.
  void paintUncached(ui::Canvas& c);
  // One notice ticker step: moves the marquee and repaints the notice text only, unless the
  // rest of the view has changed since the last paint too.
  void noticeTick();
  void mouseDown(int x, int y, MouseButton b);
  void mouseMove(int x, int y);
  void keyDown(int vk);

  const std::string& hoverId() const { return hover_; }
  const std::string& focusId() const { return focus_; }

 private:
  bool guardAllows(const std::string& id);
  void drawView(ui::Canvas& cv, bool noticeText);
  void drawNoticeText(ui::Canvas& cv, std::optional<int> width);
  bool stillLayerCurrent() const;
  void composeNotice(ui::Canvas& cv);

  uiState& s_;
  viewHost host_;
  viewActions actions_;
  std::optional<backgroundActions> bg_;
  std::string version_;
  std::shared_ptr<const ui::Image> logo_;
  std::string hover_;
  std::string focus_;

  // The resolution both layers were made for.
  ui::Scale layerScale_;
  // The still layer and what it shows: the state, hover and focus it was drawn from.
  std::unique_ptr<ui::Layer> still_;
  uiState stillState_;
  std::string stillHover_, stillFocus_;
  // The notice strip: one cycle of the marquee (the text, then the gap up to the span).
  std::unique_ptr<ui::Layer> strip_;
  bool stripValid_ = false;
  std::string stripText_;
  bool stripDark_ = false;
  std::optional<int> stripWidth_;
  int64_t stripSpan_ = 0;
};

// The first control whose rectangle holds the point, or null.
const lightControl* hitTest(const std::vector<lightControl>& list, int x, int y);

std::unique_ptr<LightView> newLightView(uiState& state, viewHost host, viewActions actions,
                                        std::optional<backgroundActions> bg, std::string launcherVersion,
                                        std::shared_ptr<const ui::Image> logo);

}  // namespace jov::app
