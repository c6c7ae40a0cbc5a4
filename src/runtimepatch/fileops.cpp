#include "runtimepatch/fileops.h"

#include <mutex>

namespace jov::runtimepatch::fileops {
namespace {

std::mutex hookMutex;
Hook currentHook;

Error step(std::string_view name, const std::filesystem::path& path) {
  Hook h;
  {
    std::lock_guard<std::mutex> g(hookMutex);
    h = currentHook;
  }
  return h ? h(name, path) : Error{};
}

}  // namespace

void setHook(Hook hook) {
  std::lock_guard<std::mutex> g(hookMutex);
  currentHook = std::move(hook);
}

Error examine(const std::filesystem::path& path, sys::FileInfo& info) {
  if (Error e = step("examine", path)) return e;
  return sys::examine(path, info);
}

Error readFile(const std::filesystem::path& path, std::string& data, uint64_t limit) {
  if (Error e = step("read", path)) return e;
  return sys::readFile(path, data, limit);
}

Error createDirectories(const std::filesystem::path& path) {
  if (Error e = step("mkdir", path)) return e;
  return sys::createDirectories(path);
}

Error removeFile(const std::filesystem::path& path) {
  if (Error e = step("remove", path)) return e;
  return sys::removeFile(path);
}

Error moveReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (Error e = step("replace", target)) return e;
  return sys::moveReplace(source, target);
}

Error Temp::create(const std::filesystem::path& dir, std::string_view prefix) {
  if (Error e = step("create", dir)) return e;
  return file_.create(dir, prefix);
}

Error Temp::write(std::span<const unsigned char> data) {
  if (Error e = step("write", file_.path())) return e;
  return file_.write(data);
}

Error Temp::flush() {
  if (Error e = step("flush", file_.path())) return e;
  return file_.flush();
}

Error Temp::close() {
  if (Error e = step("close", file_.path())) return e;
  return file_.close();
}

}  // namespace jov::runtimepatch::fileops
