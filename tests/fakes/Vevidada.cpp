// The game: one visible top-level window without an owner, until it is closed or its quit
// file appears.
//
// Vevidada.log gets one tab-separated line per start: pid and "WINMODE" of Config.ini
// (section CONFIG) beside it. Vevidada.plan may say
//   window=hidden    the main window is never shown
//   window=owned     the main window stays hidden; a popup it owns is shown instead
//   showAfterMs=N    the window is shown only N ms after the start
#include "fake_common.h"

namespace {

constexpr UINT_PTR lifeTimer = 1, showTimer = 2;
HWND shown = nullptr;  // the window to show when showTimer fires

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (wp == showTimer) {
        KillTimer(w, showTimer);
        if (shown) ShowWindow(shown, SW_SHOW);
      } else if (fake::told() || GetTickCount() > static_cast<DWORD>(GetWindowLongPtrW(w, GWLP_USERDATA))) {
        DestroyWindow(w);
      }
      return 0;
    case WM_PAINT: {
      // A visible stand-in: screenshots show which window is the game.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT r;
      GetClientRect(w, &r);
      HBRUSH fill = CreateSolidBrush(RGB(32, 48, 96));
      FillRect(dc, &r, fill);
      DeleteObject(fill);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      const std::wstring text = L"Vevidada \u00b7 stand-in game \u00b7 pid " + std::to_wstring(GetCurrentProcessId());
      DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
  std::wstring config = fake::ownFolder() + L"\\Config.ini";
  fake::logLine("pid=" + std::to_string(GetCurrentProcessId()) +
                "\tWINMODE=" + fake::profileValue(config, L"CONFIG", L"WINMODE"));
  auto plan = fake::plan();
  const std::string kind = plan["window"];

  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.lpszClassName = L"FakeGameWindow";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"Vevidada", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320,
                           240, nullptr, nullptr, inst, nullptr);
  if (!w) return 1;
  SetWindowLongPtrW(w, GWLP_USERDATA, static_cast<LONG_PTR>(GetTickCount() + fake::maxLifeMs));
  if (kind == "owned") {
    shown = CreateWindowExW(0, wc.lpszClassName, L"Vevidada popup", WS_POPUP | WS_CAPTION, 40, 40, 200, 120, w,
                            nullptr, inst, nullptr);
    if (!shown) return 1;
  } else if (kind != "hidden") {
    shown = w;
  }
  if (DWORD after = fake::planNumber(plan, "showAfterMs")) {
    SetTimer(w, showTimer, after, nullptr);
  } else if (shown) {
    ShowWindow(shown, SW_SHOW);
  }
  SetTimer(w, lifeTimer, 100, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
