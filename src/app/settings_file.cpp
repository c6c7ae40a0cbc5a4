#include "app/settings_file.h"

#include "sys/file_write.h"

namespace jov::app {

Error replaceFileAtomic(const std::filesystem::path& target, std::string_view tempPrefix,
                        std::string_view bytes) {
  return sys::writeFileAtomic(target, tempPrefix, bytes);
}

}  // namespace jov::app
