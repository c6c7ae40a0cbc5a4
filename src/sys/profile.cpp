/*
 * Defines the profile errors and the argument check that the readers and writers run before
 * touching a file.
 */
#include "sys/profile.h"

namespace jov::sys {

const Error errRelativeProfilePath = Error::make("ไฟล์ตั้งค่าต้องระบุด้วยเส้นทางเต็ม");
const Error errProfileNul = Error::make("ชื่อหรือค่าในไฟล์ตั้งค่ามีอักขระ NUL");
const Error errProfileWriteFailed = Error::make("เขียนไฟล์ตั้งค่าไม่สำเร็จ");

namespace detail {

Error checkProfileArguments(const std::filesystem::path& file, std::initializer_list<std::string_view> strings,
                            bool writing) {
  // Views are searched by length; as a C string, "ab\0c" would reach the system cut to "ab".
  for (std::string_view s : strings)
    if (s.find('\0') != s.npos) return errProfileNul;
  if (writing)
    for (std::string_view s : strings)
      if (s.find_first_of("\r\n") != s.npos) return ini::errLineBreak;
  if (!file.is_absolute()) return errRelativeProfilePath;
  return {};
}

}  // namespace detail

}  // namespace jov::sys
