// What a runtime patch download keeps on the disk while it arrives, so that the next update
// pass, after the launcher was closed, killed or ran out of time, asks the server only for
// the rest: the bytes so far in JOV_data\patcher\download.part and, beside them,
// download.json naming the package they belong to (address, size, digest) and the
// validator the server sent them under, which the next request carries in If-Range. At most
// one part is kept: a new download replaces it, a manifest that names another package
// deletes it, and so does a finished download once it has passed its checks, before the
// install begins.
//
// A kept part is a saving, never a condition: one that cannot be written is given up and the
// download goes on in memory; one that fails any check on reading is deleted and the
// download starts over. The checks at the end of the download (size, SHA-256, signature,
// package rules) run over the joined bytes either way, so a bad part costs a download, never
// an installed byte. Nothing here reads or writes through a link: JOV_data and its patcher
// folder must be real folders, and the part is opened as itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "runtimepatch/package.h"

namespace jov::runtimepatch {

inline constexpr std::string_view partName = "download.part";
inline constexpr std::string_view partRecordName = "download.json";

// Everything appended is flushed to the disk at least this often, and when an attempt ends.
inline constexpr uint64_t partFlushEvery = 8u << 20;

// Is text fit to be sent back in If-Range? An entity tag or a date as servers write them:
// printable ASCII, at most 1 KiB. Anything else is not used, and a download that has no
// such validator is not resumed.
bool validatorText(std::string_view text);

// The part of one download. Called from the downloading task only.
class PartialDownload {
 public:
  virtual ~PartialDownload() = default;
  // Deletes what is kept unless it belongs to artifact (nullptr: whatever is kept).
  virtual void retain(const Artifact* artifact) = 0;
  // What an earlier pass kept of artifact: its bytes and the validator they came under.
  // Empty when nothing usable is kept; whatever is kept and not usable is deleted. Writing
  // goes on after the bytes returned.
  virtual void resume(const Artifact& artifact, std::vector<uint8_t>& bytes, std::string& validator) = 0;
  // A new part of artifact from byte 0, whose bytes the server sends under validator.
  virtual Error start(const Artifact& artifact, const std::string& validator) = 0;
  // The next bytes of the part started or resumed; never beyond the artifact's size.
  virtual Error append(std::span<const uint8_t> bytes) = 0;
  // Puts everything appended on the disk.
  virtual Error sync() = 0;
  // Deletes the part and its record.
  virtual void discard() = 0;
};

// The part kept in the game folder root.
std::unique_ptr<PartialDownload> partialDownload(std::string_view root);

}  // namespace jov::runtimepatch
