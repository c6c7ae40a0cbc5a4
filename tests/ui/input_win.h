// Mouse and keyboard input as a player gives it, and finding the windows it goes to, for the
// window tests under Wine.
#pragma once

#include <windows.h>

#include <string>

#include "base/encoding.h"

namespace jov::test {

// A left click at a screen position.
inline void mouseAt(int x, int y) {
  SetCursorPos(x, y);
  INPUT in[3]{};
  for (auto& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(3, in, sizeof in[0]);
  Sleep(100);
}

// A click in the middle of a window (a dialog's button, a text field).
inline void clickOn(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  mouseAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

inline void pressKey(WORD vk) {
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof in[0]);
  Sleep(50);
}

// Types text as the keyboard would, one UTF-16 unit at a time.
inline void typeText(const std::wstring& text) {
  for (wchar_t ch : text) {
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wScan = in[1].ki.wScan = ch;
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof in[0]);
    Sleep(5);
  }
}

// A visible top-level window of the process by class and (when given) title.
inline HWND visibleWindow(DWORD pid, const std::wstring& cls, const std::string& title = {}) {
  struct Found {
    DWORD pid;
    std::wstring cls, title;
    HWND hwnd = nullptr;
  } f{pid, cls, widen(title)};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* f = reinterpret_cast<Found*>(lp);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        wchar_t cls[64] = {}, title[256] = {};
        GetClassNameW(h, cls, 64);
        GetWindowTextW(h, title, 256);
        if (pid == f->pid && f->cls == cls && IsWindowVisible(h) && (f->title.empty() || f->title == title)) {
          f->hwnd = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.hwnd;
}

}  // namespace jov::test
