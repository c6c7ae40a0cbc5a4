#include <algorithm>

#include "sys/growing_file.h"
#include "sys/win_util.h"

namespace jov::sys {
using namespace win;

GrowingFile::~GrowingFile() { close(); }

GrowingFile::operator bool() const { return static_cast<bool>(h_); }

Error GrowingFile::open(const std::filesystem::path& path) {
  close();
  // The entry itself, never what a link there leads to; OPEN_ALWAYS then only creates a
  // file where nothing has the name.
  Handle h(CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return lastError(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return lastError(path);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
      GetFileType(h.get()) != FILE_TYPE_DISK) {
    return errorf("%s: ไม่ใช่ไฟล์ธรรมดา", narrow(path.wstring()));
  }
  h_ = std::move(h);
  path_ = path;
  return {};
}

Error GrowingFile::size(uint64_t& out) {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(h_.get(), &n)) return lastError(path_);
  out = static_cast<uint64_t>(n.QuadPart);
  return {};
}

Error GrowingFile::readStart(uint64_t count, std::vector<uint8_t>& out) {
  out.clear();
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h_.get(), zero, nullptr, FILE_BEGIN)) return lastError(path_);
  out.resize(static_cast<size_t>(count));
  size_t done = 0;
  while (done < out.size()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 24));
    DWORD got = 0;
    if (!ReadFile(h_.get(), out.data() + done, want, &got, nullptr)) {
      out.clear();
      return lastError(path_);
    }
    if (got == 0) {
      out.clear();
      return errorf("%s: อ่านได้ไม่ครบ", narrow(path_.wstring()));
    }
    done += got;
  }
  return {};
}

Error GrowingFile::truncate(uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(h_.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(h_.get())) return lastError(path_);
  return {};
}

Error GrowingFile::append(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h_.get(), data.data() + done, chunk, &n, nullptr)) return lastError(path_);
    done += n;
  }
  return {};
}

Error GrowingFile::flush() {
  if (!FlushFileBuffers(h_.get())) return lastError(path_);
  return {};
}

void GrowingFile::close() { h_.reset(); }

}  // namespace jov::sys
