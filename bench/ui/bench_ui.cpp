// Measures JOVLauncher.exe against the reference window, each started fresh:
//   - start to first paint: from CreateProcess until the window's background pixel shows;
//   - peak working set once painted;
//   - CPU over 10 s on screen with nothing to show (the launcher's notice ticker runs
//     meanwhile but, with no notice, posts its steps without repainting);
//   - CPU over 10 s on screen while a notice scrolls: the launcher with a long server
//     notice (bench_notice_launcher) against the reference scrolling one line of text at
//     the same cadence (bench_ref_window --scroll); both are checked to be moving;
// and, in this process, the cost of one paint: the launcher's paint procedure (settings
// page with a scrolling notice) into an off-screen bitmap against the reference's one fill.
// Prints the figures and launcher/reference ratios.
// Usage: bench_ui LAUNCHER.exe NOTICE-LAUNCHER.exe REFERENCE.exe
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/light_ui.h"
#include "app/notice.h"
#include "ui/gdi_canvas_win.h"
#include "ui/toolkit.h"

namespace {

constexpr int kPaints = 2000;

// The view's window requests do nothing here: only the paint is measured.
jov::app::viewHost nullHost() {
  return {[] {}, [](jov::ui::Rect) {}, [](bool) {}, [] {}, [] {}, [] {}};
}

double seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return double(b.QuadPart - a.QuadPart) / f.QuadPart;
}

// Microseconds per paint of the launcher's view and of the reference's single fill.
void paintCost(double* launcherUs, double* referenceUs) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 440, 420);
  HGDIOBJ old = SelectObject(mem, bmp);
  jov::ui::Font regular = jov::ui::createFont("Tahoma", 9, false);
  jov::ui::Font bold = jov::ui::createFont("Tahoma", 10, true);
  jov::app::uiState state;
  state.patchVersion = "2.3.4";
  state.patchMessage = "กำลังตรวจอัปเดต";
  jov::app::setNotice(state, "ประกาศจากเซิร์ฟเวอร์: ปิดปรับปรุงระบบคืนนี้ เวลา 02:00 ถึง 04:00 น. ขออภัยในความไม่สะดวก");
  auto view = jov::app::newLightView(state, nullHost(), {}, std::nullopt, "1.0.25", nullptr);
  jov::ui::GdiCanvas canvas(mem, static_cast<HFONT>(regular.get()), static_cast<HFONT>(bold.get()));
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < kPaints; ++i) {
    view->paint(canvas);
    jov::app::advanceNotice(state);
  }
  GdiFlush();
  QueryPerformanceCounter(&t1);
  *launcherUs = seconds(t0, t1) * 1e6 / kPaints;
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < kPaints; ++i) {
    HBRUSH b = CreateSolidBrush(RGB(0xF7, 0xF8, 0xFA));
    RECT rc{0, 0, 440, 420};
    FillRect(mem, &rc, b);
    DeleteObject(b);
  }
  GdiFlush();
  QueryPerformanceCounter(&t1);
  *referenceUs = seconds(t0, t1) * 1e6 / kPaints;
  jov::ui::releaseFont(bold);
  jov::ui::releaseFont(regular);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// The same view painted two more ways, per paint in microseconds: from scratch without the
// view's layers (the paint before they existed), and as a notice tick paints it, limited to
// the notice text the ticker invalidates.
void paintVariants(double* uncachedUs, double* tickUs) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 440, 420);
  HGDIOBJ old = SelectObject(mem, bmp);
  jov::ui::Font regular = jov::ui::createFont("Tahoma", 9, false);
  jov::ui::Font bold = jov::ui::createFont("Tahoma", 10, true);
  jov::app::uiState state;
  state.patchVersion = "2.3.4";
  state.patchMessage = "กำลังตรวจอัปเดต";
  jov::app::setNotice(state, "ประกาศจากเซิร์ฟเวอร์: ปิดปรับปรุงระบบคืนนี้ เวลา 02:00 ถึง 04:00 น. ขออภัยในความไม่สะดวก");
  auto view = jov::app::newLightView(state, nullHost(), {}, std::nullopt, "1.0.25", nullptr);
  jov::ui::GdiCanvas canvas(mem, static_cast<HFONT>(regular.get()), static_cast<HFONT>(bold.get()));
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < kPaints; ++i) {
    view->paintUncached(canvas);
    jov::app::advanceNotice(state);
  }
  GdiFlush();
  QueryPerformanceCounter(&t1);
  *uncachedUs = seconds(t0, t1) * 1e6 / kPaints;
  view->paint(canvas);  // the layers are made once, as by the window's first paint
  const jov::ui::Rect& t = jov::app::noticeTextArea;
  HRGN area = CreateRectRgn(t.X, t.Y, t.X + t.W, t.Y + t.H);
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < kPaints; ++i) {
    SelectClipRgn(mem, area);  // what BeginPaint leaves for a tick
    view->paint(canvas);
    jov::app::advanceNotice(state);
  }
  GdiFlush();
  QueryPerformanceCounter(&t1);
  *tickUs = seconds(t0, t1) * 1e6 / kPaints;
  SelectClipRgn(mem, nullptr);
  DeleteObject(area);
  jov::ui::releaseFont(bold);
  jov::ui::releaseFont(regular);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

struct Figures {
  double firstPaintMs = 0, peakMiB = 0, paintUs = 0, cpuUsedMs = 0;
};

unsigned long long ticks(FILETIME f) { return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// Kernel plus user time of a process in milliseconds. Wine reports no process times for
// another process (always zero) but does report each thread's, so the sum over the
// process's live threads is taken too and the larger figure wins; on Windows the process
// figure, which also counts finished threads, is never the smaller.
double cpuMs(HANDLE process) {
  FILETIME c, e, k, u;
  double own = GetProcessTimes(process, &c, &e, &k, &u) ? (ticks(k) + ticks(u)) / 10000.0 : 0;
  const DWORD pid = GetProcessId(process);
  double threads = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return own;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != pid) continue;
    HANDLE t = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, te.th32ThreadID);
    if (!t) continue;
    if (GetThreadTimes(t, &c, &e, &k, &u)) threads += (ticks(k) + ticks(u)) / 10000.0;
    CloseHandle(t);
  }
  CloseHandle(snap);
  return own > threads ? own : threads;
}

struct Find {
  DWORD pid;
  HWND h;
};

BOOL CALLBACK findProc(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<Find*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == f->pid && IsWindowVisible(h)) {
    f->h = h;
    return FALSE;
  }
  return TRUE;
}

// The window's pixels as they are on screen now.
std::vector<unsigned char> capture(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  const int w = r.right - r.left, ht = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = ht;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<unsigned char> out;
  if (bmp) {
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, ht, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    out.assign(static_cast<unsigned char*>(bits), static_cast<unsigned char*>(bits) + size_t(w) * ht * 4);
    SelectObject(mem, old);
    DeleteObject(bmp);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

// Whether the window's pixels change within half a second (a scrolling line moves 20 pixels).
bool moving(HWND h) {
  std::vector<unsigned char> before = capture(h);
  for (int i = 0; i < 10; ++i) {
    Sleep(50);
    if (capture(h) != before) return true;
  }
  return false;
}

// Starts exe with args, waits for its first paint, then takes the CPU time it uses over
// cpuWindowMs on screen. With scrolling set, the window must also be seen moving.
bool measure(const wchar_t* exe, const wchar_t* args, COLORREF background, Figures* out, DWORD cpuWindowMs = 10000,
             bool scrolling = false) {
  std::wstring cmd = std::wstring(L"\"") + exe + L"\"" + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  Find f{pi.dwProcessId, nullptr};
  HDC screen = GetDC(nullptr);
  bool painted = false;
  for (int i = 0; i < 60000 && !painted; ++i) {
    if (!f.h) EnumWindows(findProc, reinterpret_cast<LPARAM>(&f));
    if (f.h) {
      RECT r;
      GetWindowRect(f.h, &r);
      painted = GetPixel(screen, r.left + 5, r.top + 60) == background;
    }
    if (!painted) Sleep(1);
  }
  QueryPerformanceCounter(&t1);
  ReleaseDC(nullptr, screen);
  if (!painted) {
    TerminateProcess(pi.hProcess, 1);
    return false;
  }
  out->firstPaintMs = (t1.QuadPart - t0.QuadPart) * 1000.0 / freq.QuadPart;

  Sleep(500);
  double c0 = cpuMs(pi.hProcess);
  Sleep(cpuWindowMs);
  out->cpuUsedMs = cpuMs(pi.hProcess) - c0;
  bool ok = !scrolling || moving(f.h);
  if (!ok) fwprintf(stderr, L"bench_ui: %ls%ls showed nothing moving\n", exe, args);

  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc);
  out->peakMiB = pmc.PeakWorkingSetSize / 1048576.0;

  PostMessageW(f.h, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bench_ui LAUNCHER.exe NOTICE-LAUNCHER.exe REFERENCE.exe\n");
    return 2;
  }
  const COLORREF background = RGB(0xF7, 0xF8, 0xFA);
  Figures l, r, ls, rs, warm;
  // A first start brings up the wineserver and the desktop process for the measured runs.
  measure(argv[3], L"", background, &warm, 0);
  if (!measure(argv[1], L"", background, &l) || !measure(argv[3], L"", background, &r) ||
      !measure(argv[2], L"", background, &ls, 10000, true) ||
      !measure(argv[3], L" --scroll", background, &rs, 10000, true)) {
    fprintf(stderr, "bench_ui: a window never painted, or its notice did not scroll\n");
    return 1;
  }
  auto row = [](const char* name, double a, double b, const char* unit) {
    if (b > 0)
      printf("%-28s launcher %10.2f %-4s reference %10.2f %-4s ratio %6.2f\n", name, a, unit, b, unit, a / b);
    else  // below the clock's resolution (Wine counts process time in 10 ms steps)
      printf("%-28s launcher %10.2f %-4s reference %10.2f %-4s ratio    n/a\n", name, a, unit, b, unit);
  };
  row("start to first paint", l.firstPaintMs, r.firstPaintMs, "ms");
  row("peak working set", l.peakMiB, r.peakMiB, "MiB");
  row("CPU over 10 s on screen", l.cpuUsedMs, r.cpuUsedMs, "ms");
  row("CPU over 10 s scrolling", ls.cpuUsedMs, rs.cpuUsedMs, "ms");
  paintCost(&l.paintUs, &r.paintUs);
  row("one paint (off-screen)", l.paintUs, r.paintUs, "us");
  double uncachedUs = 0, tickUs = 0;
  paintVariants(&uncachedUs, &tickUs);
  row("one paint without layers", uncachedUs, r.paintUs, "us");
  row("one notice tick paint", tickUs, r.paintUs, "us");
  return 0;
}
