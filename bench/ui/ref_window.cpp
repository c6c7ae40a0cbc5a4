// The reference: the least a Win32 program needs to show a 440 x 420 borderless window
// and paint it (one solid fill), so the launcher's figures can be read as ratios.
// With --scroll it also moves one line of text 2 pixels every 50 ms, as the launcher's
// notice line does, repainting the window on each step. With --https, once shown, it sends
// one request to https://localhost/ through the system's HTTPS stack (WinHTTP) on a thread
// of its own, as the launcher's update check does first: the working set that stack adds
// whether or not a server answers.
#include <windows.h>
#include <winhttp.h>

#include <cstring>

static const wchar_t kLine[] = L"ประกาศจากเซิร์ฟเวอร์: ปิดปรับปรุงระบบคืนนี้ เวลา 02:00 ถึง 04:00 น. ขออภัยในความไม่สะดวก";
static HFONT font;
static int textX = 440, textWidth;

static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      textX = textX < -textWidth ? 440 : textX - 2;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      HBRUSH b = CreateSolidBrush(RGB(0xF7, 0xF8, 0xFA));
      RECT rc{0, 0, 440, 420};
      FillRect(dc, &rc, b);
      DeleteObject(b);
      if (font) {
        SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, textX, 372, kLine, lstrlenW(kLine));
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

static DWORD WINAPI oneRequest(void*) {
  HINTERNET session = WinHttpOpen(L"reference", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, L"localhost", INTERNET_DEFAULT_HTTPS_PORT, 0) : nullptr;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                                 : nullptr;
  if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    WinHttpReceiveResponse(request, nullptr);
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return 0;
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR cmd, int) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"JOV.BenchRef";
  RegisterClassW(&wc);
  int x = (GetSystemMetrics(SM_CXSCREEN) - 440) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - 420) / 2;
  HWND h = CreateWindowExW(WS_EX_APPWINDOW, wc.lpszClassName, L"reference", WS_POPUP, x, y, 440, 420, nullptr,
                           nullptr, inst, nullptr);
  if (std::strstr(cmd, "--scroll")) {
    font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Tahoma");
    HDC dc = GetDC(h);
    SelectObject(dc, font);
    SIZE size;
    GetTextExtentPoint32W(dc, kLine, lstrlenW(kLine), &size);
    ReleaseDC(h, dc);
    textWidth = size.cx;
    SetTimer(h, 1, 50, nullptr);
  }
  ShowWindow(h, SW_SHOW);
  if (std::strstr(cmd, "--https")) CloseHandle(CreateThread(nullptr, 0, oneRequest, nullptr, 0, nullptr));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
