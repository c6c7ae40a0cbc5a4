// Measures JOVLauncher.exe against the reference window, each started fresh:
//   - start to first paint: from CreateProcess until the window's background pixel shows,
//     the median of seven starts of each;
//   - peak working set once painted, and the reference's once more after one request through
//     the system's HTTPS stack (bench_ref_window --https), the part of the launcher's that
//     its update check cannot avoid; with the threads alive then and what one idle thread
//     adds to a process's working set here;
//   - CPU over 10 s on screen right after the start, against the still reference: with
//     no server answering, the launcher's notice line shows the outage text, and every
//     notice moves;
//   - CPU over 30 s on screen while a notice scrolls: the launcher with a long server
//     notice (bench_notice_launcher) against the reference scrolling one line of text at
//     the same cadence (bench_ref_window --scroll); both are checked to be moving;
//   - each CPU figure twice: from Wine's counters (10 ms steps) and from Linux's scheduler
//     counters of the Wine process (nanoseconds, /proc/PID/task/*/schedstat through Z:);
// and, in this process, the cost of one paint: the launcher's paint procedure (settings
// page with a scrolling notice) into an off-screen bitmap against the reference's one fill.
// Prints the figures, launcher/reference ratios and the goal each one meets or misses.
// Then the start-up steps of the launcher built with a trace (bench_trace_launcher), each
// with its time since the process was created, beside that run's first paint.
// Usage: bench_ui LAUNCHER.exe NOTICE-LAUNCHER.exe REFERENCE.exe TRACE-LAUNCHER.exe
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/view/light_ui.h"
#include "app/view/notice.h"
#include "ui/gdi_canvas_win.h"
#include "ui/toolkit.h"

namespace {

constexpr int kPaints = 2000;
constexpr DWORD kScrollMs = 30000;  // Linux counts nanoseconds: 30 s shows a few ms of difference
constexpr int kStarts = 6;          // extra starts of each for the first-paint median

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The view's window requests do nothing here: only the paint is measured.
jov::app::viewHost nullHost() {
  return {[] {}, [](jov::ui::Rect) {}, [](bool) {}, [] {}, [] {}, [] {}};
}

double seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return double(b.QuadPart - a.QuadPart) / f.QuadPart;
}

// Microseconds per paint, off-screen, of the launcher's view three ways (as the window
// paints it, from scratch without the view's layers, and as a notice tick paints it, limited
// to the notice text the ticker invalidates) and of the reference's single fill.
struct PaintCosts {
  double launcherUs = 0, uncachedUs = 0, tickUs = 0, referenceUs = 0;
};

PaintCosts paintCosts() {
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
  auto perPaint = [](const auto& paintOnce) {
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < kPaints; ++i) paintOnce();
    GdiFlush();
    QueryPerformanceCounter(&t1);
    return seconds(t0, t1) * 1e6 / kPaints;
  };
  PaintCosts out;
  out.launcherUs = perPaint([&] {
    view->paint(canvas);
    jov::app::advanceNotice(state);
  });
  out.uncachedUs = perPaint([&] {
    view->paintUncached(canvas);
    jov::app::advanceNotice(state);
  });
  const jov::ui::Rect& t = jov::app::noticeTextArea;
  HRGN area = CreateRectRgn(t.X, t.Y, t.X + t.W, t.Y + t.H);
  out.tickUs = perPaint([&] {
    SelectClipRgn(mem, area);  // what BeginPaint leaves for a tick
    view->paint(canvas);
    jov::app::advanceNotice(state);
  });
  SelectClipRgn(mem, nullptr);
  DeleteObject(area);
  out.referenceUs = perPaint([&] {
    HBRUSH b = CreateSolidBrush(RGB(0xF7, 0xF8, 0xFA));
    RECT rc{0, 0, 440, 420};
    FillRect(mem, &rc, b);
    DeleteObject(b);
  });
  jov::ui::releaseFont(bold);
  jov::ui::releaseFont(regular);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

struct Figures {
  double firstPaintMs = 0, peakMiB = 0, cpuUsedMs = 0;
  int threads = 0;  // live threads when the working set was read
  double cpuNs = 0;  // from Linux's scheduler counters, -1 when the process was not found
};

// A small file's text (a /proc entry), or "".
std::string readSmall(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "";
  char buf[4096];
  DWORD n = 0;
  std::string out;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(f);
  return out;
}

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

int threadCount(DWORD pid) {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) n += te.th32OwnerProcessID == pid;
  CloseHandle(snap);
  return n;
}

// What one more idle thread adds to this process's working set (MiB): its stack and the
// system's own per-thread memory.
double idleThreadMiB() {
  auto ws = [] {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.WorkingSetSize / 1048576.0;
  };
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const double before = ws();
  HANDLE t = CreateThread(
      nullptr, 0, [](void* e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); }, stop, 0,
      nullptr);
  Sleep(200);
  const double after = ws();
  SetEvent(stop);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(stop);
  return after - before;
}

// The Linux process behind a Wine process: Wine keeps the Windows path the process was
// started with as its command line, which /proc (drive Z:) shows. 0 when not found.
int linuxPid(const wchar_t* exe) {
  std::string want;
  for (const wchar_t* c = exe; *c; ++c) want.push_back(static_cast<char>(*c < 0x80 ? *c : '?'));
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("Z:\\proc\\*", &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  do {
    if (fd.cFileName[0] < '1' || fd.cFileName[0] > '9') continue;
    std::string cmd = readSmall(std::string("Z:\\proc\\") + fd.cFileName + "\\cmdline");
    std::string first = cmd.substr(0, cmd.find('\0'));
    if (!first.empty() && lstrcmpiA(first.c_str(), want.c_str()) == 0) found = atoi(fd.cFileName);
  } while (!found && FindNextFileA(h, &fd));
  FindClose(h);
  return found;
}

// Nanoseconds the Linux process has run on a CPU, summed over its live threads
// (the first field of each thread's schedstat).
double schedNs(int pid) {
  std::string dir = "Z:\\proc\\" + std::to_string(pid) + "\\task\\";
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  double total = 0;
  do {
    if (fd.cFileName[0] < '1' || fd.cFileName[0] > '9') continue;
    total += atof(readSmall(dir + fd.cFileName + "\\schedstat").c_str());
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return total;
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
  const int unixPid = linuxPid(exe);
  double c0 = cpuMs(pi.hProcess);
  double n0 = unixPid ? schedNs(unixPid) : 0;
  Sleep(cpuWindowMs);
  out->cpuUsedMs = cpuMs(pi.hProcess) - c0;
  out->cpuNs = unixPid ? schedNs(unixPid) - n0 : -1;
  bool ok = !scrolling || moving(f.h);
  if (!ok) fwprintf(stderr, L"bench_ui: %ls%ls showed nothing moving\n", exe, args);

  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc);
  out->peakMiB = pmc.PeakWorkingSetSize / 1048576.0;
  out->threads = threadCount(pi.dwProcessId);

  PostMessageW(f.h, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: bench_ui LAUNCHER.exe NOTICE-LAUNCHER.exe REFERENCE.exe TRACE-LAUNCHER.exe\n");
    return 2;
  }
  const COLORREF background = RGB(0xF7, 0xF8, 0xFA);
  Figures l, r, ls, rs, rh, warm;
  // A first start brings up the wineserver and the desktop process for the measured runs.
  measure(argv[3], L"", background, &warm, 0);
  if (!measure(argv[1], L"", background, &l) || !measure(argv[3], L"", background, &r) ||
      !measure(argv[2], L"", background, &ls, kScrollMs, true) ||
      !measure(argv[3], L" --scroll", background, &rs, kScrollMs, true) ||
      !measure(argv[3], L" --https", background, &rh, 3000)) {
    fprintf(stderr, "bench_ui: a window never painted, or its notice did not scroll\n");
    return 1;
  }
  // Start-up times scatter on a busy machine: the first paint is the median of the first
  // run and kStarts more starts of each, taken in turns.
  {
    std::vector<double> lt{l.firstPaintMs}, rt{r.firstPaintMs};
    for (int i = 0; i < kStarts; ++i) {
      Figures a, b;
      if (!measure(argv[1], L"", background, &a, 0) || !measure(argv[3], L"", background, &b, 0)) {
        fprintf(stderr, "bench_ui: a window never painted\n");
        return 1;
      }
      lt.push_back(a.firstPaintMs);
      rt.push_back(b.firstPaintMs);
    }
    l.firstPaintMs = median(lt);
    r.firstPaintMs = median(rt);
  }
  const PaintCosts paint = paintCosts();

  // Each figure against the reference, with its goal: a ratio, or for memory the MiB
  // above the reference.
  printf("%-34s %14s %14s %9s %8s %s\n", "figure", "launcher", "reference", "measure", "goal", "met");
  auto row = [](const char* name, double a, double b, const char* unit, bool difference, double goal) {
    char la[32], lb[32];
    snprintf(la, sizeof la, "%.2f %s", a, unit);
    snprintf(lb, sizeof lb, "%.2f %s", b, unit);
    if (!difference && b <= 0) {  // below the clock's resolution (Wine's 10 ms steps)
      printf("%-34s %14s %14s %9s %8s\n", name, la, lb, "n/a", "-");
      return;
    }
    double m = difference ? a - b : a / b;
    char ms[16], g[16] = "-";
    snprintf(ms, sizeof ms, difference ? "%+.2f" : "%.2f", m);
    if (goal > 0) snprintf(g, sizeof g, difference ? "+%.1f" : "%.2f", goal);
    printf("%-34s %14s %14s %9s %8s %s\n", name, la, lb, ms, g, goal <= 0 ? "" : (m <= goal ? "yes" : "NO"));
    // bench/run collects every bench's goal rows in one file: figure, measured, goal, met.
    const char* summary = getenv("JOV_BENCH_SUMMARY");
    if (goal <= 0 || !summary) return;
    if (FILE* f = fopen(summary, "a")) {
      fprintf(f, "window: %s\t%s (%s / %s)\t<= %s\t%s\n", name, ms, la, lb, g,
              m <= goal ? "yes" : "NO");
      fclose(f);
    }
  };
  row("start to first paint (median)", l.firstPaintMs, r.firstPaintMs, "ms", false, 1.25);
  row("peak working set", l.peakMiB, r.peakMiB, "MiB", true, 8);
  row("  reference + system HTTPS stack", rh.peakMiB, r.peakMiB, "MiB", true, 0);
  row("  launcher over that floor", l.peakMiB, rh.peakMiB, "MiB", true, 0);
  row("  live threads then", l.threads, r.threads, "", false, 0);
  row("  one idle thread's working set", idleThreadMiB(), 0, "MiB", true, 0);
  row("one paint (off-screen)", paint.launcherUs, paint.referenceUs, "us", false, 10);
  row("one paint without layers", paint.uncachedUs, paint.referenceUs, "us", false, 0);
  row("one notice tick paint", paint.tickUs, paint.referenceUs, "us", false, 0);
  row("CPU 10 s after start (Linux ns)", l.cpuNs / 1e6, r.cpuNs / 1e6, "ms", false, 0);
  row("CPU 30 s scrolling (Linux ns)", ls.cpuNs / 1e6, rs.cpuNs / 1e6, "ms", false, 2);
  row("CPU 10 s after start (Wine 10 ms)", l.cpuUsedMs, r.cpuUsedMs, "ms", false, 0);
  row("CPU 30 s scrolling (Wine 10 ms)", ls.cpuUsedMs, rs.cpuUsedMs, "ms", false, 0);
  // The traced start: its steps, then its first paint as seen from here.
  std::wstring trace = std::wstring(argv[4]) + L".trace.txt";
  SetEnvironmentVariableW(L"JOV_STARTUP_TRACE_FILE", trace.c_str());
  Figures t;
  bool traced = measure(argv[4], L"", background, &t, 0);
  SetEnvironmentVariableW(L"JOV_STARTUP_TRACE_FILE", nullptr);
  if (FILE* f = _wfopen(trace.c_str(), L"r"); f && traced) {
    printf("\nstart-up steps of one traced start (ms since the process was created, the step's\n"
           "own time, the working set after it)\n");
    char line[256];
    double last = 0;
    while (fgets(line, sizeof line, f)) {
      double ms = 0, mib = 0;
      int used = 0;
      if (sscanf(line, "%lf %lf %n", &ms, &mib, &used) < 2) continue;
      printf("  %8.1f ms  step %7.1f ms  %6.1f MiB  %s", ms, ms - last, mib, line + used);
      last = ms;
    }
    fclose(f);
    printf("  %8.1f  first paint seen (from the start request)\n", t.firstPaintMs);
  } else {
    fprintf(stderr, "bench_ui: the traced launcher wrote no trace\n");
    return 1;
  }
  if (l.cpuNs < 0 || ls.cpuNs < 0 || r.cpuNs < 0 || rs.cpuNs < 0) {
    fprintf(stderr, "bench_ui: a process was not found under /proc: its Linux CPU figure is missing\n");
    return 1;
  }
  return 0;
}
