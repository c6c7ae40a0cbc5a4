// Starts tests/servers/update_server.py for one test (Windows build, under Wine) and scripts
// its answers.
//
// Wine starts a Unix program when CreateProcess is given one, so the test launches python3
// itself; the two sides meet through files in a folder of their own: the server writes the
// port it listens on, the test writes the script and reads the request log, and a "stop"
// file ends the server. The test CA (one per build tree) is added to the Root store of the
// Wine prefix the test runs in; the host's trust store is never touched.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sys/process.h"
#include "sys/system_dll.h"

namespace jov::test {

class UpdateServer {
 public:
  UpdateServer() {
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

    // The arguments reach a Unix program: Unix paths. It ends by itself (the "stop" file,
    // or its maximum life), so no handle to it is kept.
    sys::ProcessOptions o;
    o.program = "Z:\\usr\\bin\\python3";
    o.args = {std::string(src) + "/tests/servers/update_server.py", "--dir", unixDir_, "--certs", certs_,
              "--max-life", "600"};
    sys::Process server;
    if (sys::startProcess(o, server)) throw std::runtime_error("cannot start update_server.py");
    // Making the certificates on the first run takes a moment.
    for (int i = 0; i < 300 && !std::filesystem::exists(dir_ / "port"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream pf(dir_ / "port");
    if (!(pf >> port_)) throw std::runtime_error("update_server.py did not start");
    trustCA();
  }
  ~UpdateServer() {
    std::ofstream(dir_ / "stop") << "stop";
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  int port() const { return port_; }
  // "https://localhost:PORT"
  std::string origin(const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port_);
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
  // A folder for the server to serve files from (body_file), as the server sees it.
  std::string unixPath(const std::string& name) const { return unixDir_ + "/" + name; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  static std::filesystem::path windowsPath(const std::string& unix) {
    std::string w = "Z:" + unix;
    for (char& c : w) {
      if (c == '/') c = '\\';
    }
    return std::filesystem::path(w);
  }

  void trustCA() {
    static bool done = false;
    if (done) return;
    std::ifstream f(windowsPath(certs_ + "/ca.pem"), std::ios::binary);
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

  std::string unixDir_;
  std::string certs_;
  std::filesystem::path dir_;
  int port_ = 0;
};

}  // namespace jov::test
