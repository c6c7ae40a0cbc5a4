/*
 * Writes a new file with a random name and moves it over a target, through the Windows API. The
 * handle is opened by create, used by write and flush, and given up by close or remove, so flush
 * has to come before close. It shares nothing while open, so close must also come before
 * moveReplace can rename the file.
 */
#include <algorithm>

#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/win_util.h"

namespace jov::sys {
using namespace win;

TempFile::~TempFile() = default;

Error TempFile::create(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix) {
  for (int attempt = 0;; ++attempt) {
    auto p = dir / u8path(std::string(prefix) + randomDigits() + std::string(suffix));
    Handle h(CreateFileW(longPath(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) {
      handle_ = std::move(h);
      path_ = p;
      return {};
    }
    DWORD code = GetLastError();
    // Either code means that the name is taken and new digits are tried, up to 101 names; other
    // failures return at once.
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt >= 100) return winError(code, p);
  }
}

Error TempFile::write(std::span<const unsigned char> data) {
  size_t done = 0;
  while (done < data.size()) {
    // WriteFile takes a 32-bit count: a remainder of 4 GiB cast uncut would become 0, so a call
    // gets at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handle_.get(), data.data() + done, chunk, &n, nullptr)) return lastError(path_);
    done += n;
  }
  return {};
}

Error TempFile::flush() {
  if (!FlushFileBuffers(handle_.get())) return lastError(path_);
  return {};
}

Error TempFile::close() {
  if (!handle_.close()) return lastError(path_);
  return {};
}

void TempFile::remove() {
  // Done first because the open handle does not share deletion, and DeleteFileW would fail.
  handle_.reset();
  if (!path_.empty()) DeleteFileW(longPath(path_).c_str());
}

// Without MOVEFILE_COPY_ALLOWED a move of a file to another volume is an error, not a copy.
Error moveReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  // 9: the call returns only once the rename has reached the disk.
  if (!MoveFileExW(longPath(source).c_str(), longPath(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return lastError(target);
  return {};
}

}  // namespace jov::sys
