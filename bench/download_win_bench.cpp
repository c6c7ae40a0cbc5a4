// A 128 MiB package over loopback TLS, in one run: the launcher's download (built-in WinHTTP
// transport, under Wine) keeping the package in memory and its part on the disk, and hashing
// it as the signature check does, against WinHTTP read in a bare loop on one thread that
// keeps and hashes what it reads with the same read size (the floor Wine's own TLS sets;
// goal: download / loop <= 1.1), and the host's curl fetching the same address to /dev/null
// for scale. Then the same package cut three times (at a quarter, a half and three
// quarters): the body bytes the server sent in all against the package's size, resuming
// (goal <= 1.02) and, for comparison, starting over from byte 0 at every cut.
//
//   JOV_SOURCE_DIR=... JOV_BINARY_DIR=... scripts/wine-run build/windows/bench/download_win_bench.exe
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include "../tests/servers/update_server.h"
#include "base/crypto.h"
#include "base/json.h"
#include "runtimepatch/client.h"
#include "runtimepatch/partial.h"
#include "sys/fs.h"

using namespace jov;
using Clock = std::chrono::steady_clock;

// The client's largest read.
constexpr DWORD kReadSize = 1u << 20;

// The floor under Wine: WinHTTP read in a plain loop on one thread, with nothing of ours
// around it (no worker, no cancellation, no stall timer), keeping and hashing what it reads.
// Returns seconds, or -1.
double rawWinHttp(int port, const std::wstring& path, int64_t size) {
  HMODULE m = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return -1;
  auto get = [m](const char* n) { return reinterpret_cast<void*>(GetProcAddress(m, n)); };
  auto open = reinterpret_cast<decltype(&WinHttpOpen)>(get("WinHttpOpen"));
  auto connect = reinterpret_cast<decltype(&WinHttpConnect)>(get("WinHttpConnect"));
  auto openRequest = reinterpret_cast<decltype(&WinHttpOpenRequest)>(get("WinHttpOpenRequest"));
  auto send = reinterpret_cast<decltype(&WinHttpSendRequest)>(get("WinHttpSendRequest"));
  auto receive = reinterpret_cast<decltype(&WinHttpReceiveResponse)>(get("WinHttpReceiveResponse"));
  auto avail = reinterpret_cast<decltype(&WinHttpQueryDataAvailable)>(get("WinHttpQueryDataAvailable"));
  auto read = reinterpret_cast<decltype(&WinHttpReadData)>(get("WinHttpReadData"));
  auto close = reinterpret_cast<decltype(&WinHttpCloseHandle)>(get("WinHttpCloseHandle"));
  auto t0 = Clock::now();
  HINTERNET s = open(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET c = connect(s, L"localhost", static_cast<INTERNET_PORT>(port), 0);
  HINTERNET r = openRequest(c, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                            WINHTTP_FLAG_SECURE);
  int64_t total = -1;
  if (r && send(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) && receive(r, nullptr)) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(size));
    std::vector<uint8_t> buf(kReadSize);
    crypto::Sha256 hash;
    total = 0;
    for (;;) {
      DWORD a = 0, got = 0;
      if (!avail(r, &a) || a == 0) break;
      if (!read(r, buf.data(), std::min<DWORD>(a, kReadSize), &got) || got == 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
      hash.update(std::span(buf.data(), got));
      total += got;
    }
    if (hash.finishHex().size() != 64) total = -1;
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (r) close(r);
  if (c) close(c);
  if (s) close(s);
  return total == size ? secs : -1;
}

// The body bytes the server sent to path in all (its sent.log).
int64_t bytesSentTo(const test::UpdateServer& srv, const std::string& path) {
  int64_t total = 0;
  std::ifstream f(srv.path("sent.log"), std::ios::binary);
  for (std::string line; std::getline(f, line);) {
    json::Value v;
    if (json::parse(line, v) || !v.isObject() || v.find("path")->text() != path) continue;
    total += v.find("bytes")->asInt64().value_or(0);
  }
  return total;
}

// A fresh folder for the part the download keeps, as a game folder would hold it.
std::filesystem::path scratchRoot() {
  auto p = std::filesystem::temp_directory_path() / ("jov-download-bench-" + std::to_string(GetTickCount64()));
  std::filesystem::create_directories(p);
  return p;
}

double workingSetMiB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc.WorkingSetSize / 1048576.0;
}

int main() {
  constexpr int64_t size = 134217728;
  const double startMiB = workingSetMiB();
  test::UpdateServer srv;
  srv.script(R"({"routes": {"/p/big.zip": {"body_size": 134217728}}})");
  const std::string url = srv.origin() + "/p/big.zip";

  runtimepatch::Client c;
  c.updateHost = "localhost";
  c.URL = srv.origin() + "/jovdata/version.json";
  if (Error e = http::newSystemHttpTransport({}, c.HTTP.transport)) {
    std::printf("no transport: %s\n", e.text().c_str());
    return 1;
  }
  // What the system's HTTPS stack costs a process: the working set after one small exchange
  // (the answer does not matter) against the start.
  std::vector<uint8_t> out;
  (void)c.request(Context::background(), srv.origin() + "/none", 1024, nullptr, out);
  const double afterOneMiB = workingSetMiB();
  const std::filesystem::path root = scratchRoot();
  const runtimepatch::Artifact artifact{url, "", "", size};
  double ours = 0;
  {
    std::unique_ptr<runtimepatch::PartialDownload> part = runtimepatch::partialDownload(sys::u8string(root));
    auto t0 = Clock::now();
    Error e = c.downloadPatch(Context::background(), nullptr, artifact, out, part.get());
    std::string digest = crypto::sha256Hex(out);
    ours = std::chrono::duration<double>(Clock::now() - t0).count();
    if (e || static_cast<int64_t>(out.size()) != size) {
      std::printf("client download failed: %s\n", e.text().c_str());
      return 1;
    }
    std::vector<uint8_t>().swap(out);
    part->discard();
  }
  double floor = rawWinHttp(srv.port(), L"/p/big.zip", size);

  // The host's curl is a Unix program: Wine starts it but gives no handle to wait on, so it
  // writes its own timing to a file that we poll for.
  const std::string bin = std::getenv("JOV_BINARY_DIR");
  const std::string result = srv.unixPath("curl-time.txt");
  std::string sh = "curl -s --cacert '" + bin + "/test-certs/ca.pem' -o /dev/null -w '%{time_total}' '" + url +
                   "' > '" + result + ".tmp' && mv '" + result + ".tmp' '" + result + "'";
  std::wstring cmd = L"Z:\\bin\\sh -c \"" + std::wstring(sh.begin(), sh.end()) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("cannot start curl\n");
    return 1;
  }
  double theirs = 0;
  for (int i = 0; i < 6000 && theirs == 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream f(srv.path("curl-time.txt"));
    f >> theirs;
  }
  if (theirs <= 0) {
    std::printf("curl gave no time\n");
    return 1;
  }
  std::printf("128 MiB over loopback TLS (kept and hashed)\n");
  std::printf("  launcher client (WinHTTP, Wine):  %.2f s  %.1f MiB/s\n", ours, 128 / ours);
  if (floor > 0) std::printf("  WinHTTP bare loop, one thread:    %.2f s  %.1f MiB/s\n", floor, 128 / floor);
  std::printf("  curl -o /dev/null (host, scale): %.2f s  %.1f MiB/s\n", theirs, 128 / theirs);
  if (floor <= 0) {
    std::printf("the bare loop failed\n");
    return 1;
  }
  // Cut three times, with the part on the disk as the launcher keeps it; then the same
  // against a server that ignores ranges, where every try starts over from byte 0.
  auto cutThrice = [&](bool ranges, const std::string& path, double& secs) -> double {
    std::string answers;
    for (int quarter = 1; quarter <= 4; quarter++) {
      answers += std::string(quarter > 1 ? ", " : "") + "{\"body_size\": 134217728, \"ranges\": " +
                 (ranges ? "true" : "false") + ", \"headers\": [[\"ETag\", \"\\\"big-1\\\"\"]]" +
                 (quarter < 4 ? ", \"cut_at\": " + std::to_string(size / 4 * quarter) : std::string()) + "}";
    }
    srv.script("{\"routes\": {\"" + path + "\": [" + answers + "]}}");
    std::unique_ptr<runtimepatch::PartialDownload> part = runtimepatch::partialDownload(sys::u8string(root));
    runtimepatch::Client cc = c;
    cc.RetryWait = std::chrono::milliseconds(10);
    auto t0 = Clock::now();
    Error e = cc.downloadPatch(Context::background(), nullptr, runtimepatch::Artifact{srv.origin() + path, "", "", size},
                               out, part.get());
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<uint8_t>().swap(out);
    part->discard();
    if (e && ranges) {
      std::printf("the cut download failed: %s\n", e.text().c_str());
      return -1;
    }
    return static_cast<double>(bytesSentTo(srv, path)) / static_cast<double>(size);
  };
  double resumedSecs = 0, restartedSecs = 0;
  const double resumed = cutThrice(true, "/p/cut.zip", resumedSecs);
  const double restarted = cutThrice(false, "/p/cut-no-ranges.zip", restartedSecs);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (resumed < 0) return 1;
  std::printf("128 MiB cut at 1/4, 1/2 and 3/4, body bytes sent / package size\n");
  std::printf("  resumed with Range and If-Range:   %.3f  (%.2f s)\n", resumed, resumedSecs);
  std::printf("  starting over at every cut (no ranges): %.3f  (%.2f s)\n", restarted, restartedSecs);

  double ratio = ours / floor;
  std::printf("  working set: %.1f MiB at start, %.1f MiB after one small HTTPS exchange (+%.1f)\n", startMiB,
              afterOneMiB, afterOneMiB - startMiB);
  std::printf("%-44s %8s %6s %s\n", "figure", "ratio", "goal", "met");
  std::printf("%-44s %8.2f %6.2f %s\n", "client / bare WinHTTP loop that hashes", ratio, 1.1, ratio <= 1.1 ? "yes" : "NO");
  std::printf("%-44s %8.3f %6.2f %s\n", "bytes sent / size, cut three times", resumed, 1.02, resumed <= 1.02 ? "yes" : "NO");
  // bench/run collects every bench's goal rows in one file: figure, measured, goal, met.
  if (const char* summary = std::getenv("JOV_BENCH_SUMMARY")) {
    if (FILE* f = std::fopen(summary, "a")) {
      std::fprintf(f, "download 128 MiB: client / bare hashing loop\t%.2f (%.2f s / %.2f s)\t<= 1.10\t%s\n", ratio, ours,
                   floor, ratio <= 1.1 ? "yes" : "NO");
      std::fprintf(f, "download 128 MiB cut 3 times: bytes sent / size\t%.3f (without ranges %.3f)\t<= 1.02\t%s\n",
                   resumed, restarted, resumed <= 1.02 ? "yes" : "NO");
      std::fclose(f);
    }
  }
  return 0;
}
