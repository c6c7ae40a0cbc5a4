// Starts tests/servers/update_server.py for one test (Windows build, under Wine) and scripts
// its answers, presence reports included (tests/servers/presence_server.py).
//
// By default the server listens on a free port. UpdateServer(443) listens on 127.0.0.1:443,
// where the launcher's own portless "https://localhost" addresses lead; that needs root, and
// when the port cannot be had the constructor throws with the reason, so the test fails
// instead of skipping. Such tests must run alone (RUN_SERIAL).
//
// Wine starts a Unix program when CreateProcess is given one, so the test launches python3
// itself; the two sides meet through files in a folder of their own: the server writes the
// port it listens on, the test writes the script and reads the request log, and a "stop"
// file ends the server. The test CA (one per build tree) is added to the Root store of the
// Wine prefix the test runs in; the host's trust store is never touched.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "sys/process.h"
#include "sys/system_dll.h"

namespace jov::test {

// One presence report as the server received it.
struct PresenceRequest {
  double time = 0;  // Unix seconds
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Every value of the header, in order.
  std::vector<std::string> header(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        out.push_back(v);
      }
    }
    return out;
  }
};

// The Windows form of a Unix path, through drive Z: as Wine maps it.
inline std::filesystem::path windowsPath(const std::string& unix) {
  std::string w = "Z:" + unix;
  for (char& c : w) {
    if (c == '/') c = '\\';
  }
  return std::filesystem::path(w);
}

// Starts a loopback server of tests/servers (a python3 program; the arguments reach a Unix
// program, so paths in them are Unix paths) and waits for the port it writes to dir/port.
// Throws with the reason it writes to dir/error instead, or when it does not start. It ends
// by itself (its "stop" file, or its maximum life), so no handle to it is kept.
inline int startLoopbackServer(const std::string& script, const std::vector<std::string>& args,
                               const std::filesystem::path& dir) {
  const char* src = std::getenv("JOV_SOURCE_DIR");
  if (!src) throw std::runtime_error("JOV_SOURCE_DIR must be set");
  sys::ProcessOptions o;
  o.program = "Z:\\usr\\bin\\python3";
  o.args = {std::string(src) + "/tests/servers/" + script};
  o.args.insert(o.args.end(), args.begin(), args.end());
  sys::Process server;
  if (sys::startProcess(o, server)) throw std::runtime_error("cannot start " + script);
  // Making the certificates on the first run takes a moment.
  for (int i = 0; i < 300 && !std::filesystem::exists(dir / "port"); i++) {
    if (std::filesystem::exists(dir / "error")) {
      std::ifstream ef(dir / "error");
      std::string reason;
      std::getline(ef, reason);
      throw std::runtime_error(reason.empty() ? script + " cannot listen" : reason);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int port = 0;
  std::ifstream pf(dir / "port");
  if (!(pf >> port)) throw std::runtime_error(script + " did not start");
  return port;
}

// Adds the test CA of the certificate folder certs (a Unix path) to the Root store of the
// Wine prefix this process runs in, once per process.
inline void trustTestCA(const std::string& certs) {
  static bool done = false;
  if (done) return;
  std::ifstream f(windowsPath(certs + "/ca.pem"), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string pem = ss.str();
  decltype(&::CryptStringToBinaryA) toBinary = nullptr;
  decltype(&::CertOpenStore) openStore = nullptr;
  decltype(&::CertAddEncodedCertificateToStore) addCert = nullptr;
  decltype(&::CertCloseStore) closeStore = nullptr;
  if (JOV_SYSTEM_FUNCTION("crypt32.dll", CryptStringToBinaryA, toBinary) ||
      JOV_SYSTEM_FUNCTION("crypt32.dll", CertOpenStore, openStore) ||
      JOV_SYSTEM_FUNCTION("crypt32.dll", CertAddEncodedCertificateToStore, addCert) ||
      JOV_SYSTEM_FUNCTION("crypt32.dll", CertCloseStore, closeStore)) {
    throw std::runtime_error("crypt32");
  }
  DWORD len = 0;
  if (!toBinary(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr)) {
    throw std::runtime_error("test CA unreadable");
  }
  std::vector<BYTE> der(len);
  toBinary(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &len, nullptr, nullptr);
  HCERTSTORE store = openStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store) throw std::runtime_error("cannot open the Root store");
  BOOL ok = addCert(store, X509_ASN_ENCODING, der.data(), len, CERT_STORE_ADD_USE_EXISTING, nullptr);
  closeStore(store, 0);
  if (!ok) throw std::runtime_error("cannot trust the test CA");
  done = true;
}

class UpdateServer {
 public:
  explicit UpdateServer(int port = 0) : fixedPort_(port) {
    const char* bin = std::getenv("JOV_BINARY_DIR");
    const char* src = std::getenv("JOV_SOURCE_DIR");
    if (!bin || !src) throw std::runtime_error("JOV_BINARY_DIR and JOV_SOURCE_DIR must be set");
    static std::atomic<int> serial{0};
    unixDir_ = std::string(bin) + "/test-servers/" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(serial++) + "-" + std::to_string(GetTickCount64());
    certs_ = std::string(bin) + "/test-certs";
    dir_ = windowsPath(unixDir_);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    script(R"({"routes": {}})");

    port_ = startLoopbackServer("update_server.py",
                                {"--dir", unixDir_, "--certs", certs_, "--max-life", "600", "--port", std::to_string(port)},
                                dir_);
    trustTestCA(certs_);
  }
  ~UpdateServer() {
    std::ofstream(dir_ / "stop") << "stop";
    // The next test may want the same fixed port at once: wait until it is free again.
    if (fixedPort_ == 0) return;
    for (int i = 0; i < 100 && !std::filesystem::exists(dir_ / "stopped"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  int port() const { return port_; }
  // "https://localhost:PORT", or "https://localhost" on 443
  std::string origin(const std::string& host = "localhost") const {
    return "https://" + host + (port_ == 443 ? "" : ":" + std::to_string(port_));
  }
  // Replaces the answers; see update_server.py for the format.
  void script(const std::string& json) {
    auto tmp = dir_ / "script.json.tmp";
    {
      std::ofstream f(tmp, std::ios::binary);
      f << json;
    }
    MoveFileExW(tmp.wstring().c_str(), (dir_ / "script.json").wstring().c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  // One JSON text per request received so far.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream f(dir_ / "requests.log", std::ios::binary);
    for (std::string line; std::getline(f, line);) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }
  // How many requests asked for path.
  size_t count(const std::string& path) const {
    size_t n = 0;
    for (const std::string& r : requests()) {
      if (r.find("\"path\": \"" + path + "\"") != std::string::npos) n++;
    }
    return n;
  }
  // The presence reports received so far, in order.
  std::vector<PresenceRequest> presenceRequests() const {
    std::vector<PresenceRequest> out;
    std::ifstream f(dir_ / "presence.log", std::ios::binary);
    for (std::string line; std::getline(f, line);) {
      if (line.empty()) continue;
      json::Value v;
      if (json::parse(line, v) || !v.isObject()) throw std::runtime_error("presence.log: " + line);
      PresenceRequest r;
      if (const json::Value* t = v.find("time")) r.time = t->asDouble().value_or(0);
      if (const json::Value* m = v.find("method")) r.method = m->text();
      if (const json::Value* t = v.find("target")) r.target = t->text();
      if (const json::Value* b = v.find("body")) r.body = b->text();
      if (const json::Value* h = v.find("headers")) {
        for (const json::Value& pair : h->items()) {
          if (pair.items().size() == 2) r.headers.emplace_back(pair.items()[0].text(), pair.items()[1].text());
        }
      }
      out.push_back(std::move(r));
    }
    return out;
  }
  // Writes a file in the server's folder (for notice_file and body_file); the server reads it
  // as unixPath(name).
  void writeFile(const std::string& name, const std::string& content) const {
    auto tmp = dir_ / (name + ".tmp");
    {
      std::ofstream f(tmp, std::ios::binary);
      f << content;
    }
    MoveFileExW(tmp.wstring().c_str(), (dir_ / name).wstring().c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  // A folder for the server to serve files from (body_file), as the server sees it.
  std::string unixPath(const std::string& name) const { return unixDir_ + "/" + name; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  std::string unixDir_;
  std::string certs_;
  std::filesystem::path dir_;
  int fixedPort_ = 0;
  int port_ = 0;
};

}  // namespace jov::test
