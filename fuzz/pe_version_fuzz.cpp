// Reads the version resource of arbitrary bytes taken as an executable. Besides not
// crashing (every offset comes from the input): a failure leaves nothing behind, and a
// success reports a resource within the size limit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jov::pe::FixedVersion v;
  const jov::Error err = jov::pe::readFixedVersion(std::span(data, size), v);
  if (err) {
    if (v.resourceSize != 0 || v.file != decltype(v.file){}) __builtin_trap();
    if (!jov::is(err, jov::pe::errNotPE) && !jov::is(err, jov::pe::errNoVersion) &&
        !jov::is(err, jov::pe::errBadVersionBlock))
      __builtin_trap();
  } else if (v.resourceSize == 0 || v.resourceSize > jov::pe::kMaxVersionResource || v.resourceSize > size) {
    __builtin_trap();
  }
  return 0;
}
