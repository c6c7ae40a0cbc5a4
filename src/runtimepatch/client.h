// The update-server client: every byte the launcher fetches from the update host goes
// through Client (the runtime patch manifest and package, the launcher's own release, the
// service probes).
//
// The rules it enforces: HTTPS to the update host only, redirects only to the same host and at
// most 4 of them, a size limit checked against the declared length and while reading, a stall
// timer that ends a silent transfer, and three attempts with back-off for downloads. A cut
// download goes on where it stopped (Range with If-Range) rather than from byte 0; what it
// keeps on the disk for a later pass is the caller's PartialDownload (partial.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "runtimepatch/package.h"
#include "runtimepatch/progress.h"
#include "sys/http_transport.h"

namespace jov::runtimepatch {

// Error kinds (payloads of jov::Error; find them with as<T>).
struct httpStatusError {
  int status = 0;
};
struct transferStalledError {};
struct downloadError {
  Error cause;
};
// The body ended before the bytes it announced, or a download came back short.
extern const Error& errUnexpectedEOF;
// The answer to a resumed request does not continue the bytes so far (a range nobody asked
// for, another start or total, 416, a body longer than announced): they are thrown away
// and the next attempt starts from byte 0.
extern const Error errResumeRefused;

Error newHttpStatusError(int status);
Error newTransferStalledError();
Error newDownloadError(Error cause);

struct Result;
struct GameFolderOps;
class PartialDownload;

// Status text and overall progress (0 to 1) of an update pass.
using StatusFunc = std::function<void(const std::string& text, double fraction)>;

struct Client {
  std::string URL;  // the manifest address; its host is the only host any request may reach
  std::string Key;  // Base64 of the Ed25519 public key
  http::HttpClient HTTP;
  std::chrono::nanoseconds ManifestTimeout{0};  // <= 0: 15 s
  std::chrono::nanoseconds DownloadTimeout{0};  // <= 0: 600 s
  std::chrono::nanoseconds StallTimeout{0};     // <= 0: 45 s
  // The wait after a download's failed attempt n is n times this; <= 0: 500 ms. Tests
  // shorten it; the launcher never sets it.
  std::chrono::nanoseconds RetryWait{0};
  std::function<void(const DownloadProgress&)> OnDownload;
  std::function<void(const std::string& service, const Error& err)> OnServerStatus;
  std::function<Error()> BeforeInstall;
  // The host that the address rule admits: the build's update host. Tests of other hosts
  // set it; the launcher never does.
  std::string updateHost;
  // The host the address rule admits: updateHost, or the build's when that is empty.
  std::string allowedHost() const;
  // The game folder operations of Update (NewClient sets the real ones).
  std::shared_ptr<const GameFolderOps> Folder;

  void ReportServerStatus(const std::string& service, const Error& err) const;

  // One GET of address with the client's rules; at most limit bytes.
  Error request(const Context& ctx, const std::string& address, int64_t limit,
                const std::function<void(int64_t)>& progress, std::vector<uint8_t>& out) const;
  // A small JSON document (at most 64 KiB), refused when the server sends a web page or
  // something that is not one JSON object.
  Error ReadManifest(const Context& ctx, const std::string& address, std::vector<uint8_t>& out) const;
  // The artifact in up to three attempts; an attempt that was cut after adding at least
  // attemptFreeProgress bytes does not count. Each attempt after a cut asks only for the
  // bytes still missing. With part, the bytes also go to the disk as they arrive, and an
  // earlier pass's part of the same artifact is where the download begins.
  Error downloadPatch(const Context& ctx, const StatusFunc& status, const Artifact& artifact,
                      std::vector<uint8_t>& out, PartialDownload* part = nullptr) const;
  // downloadPatch, then Verify with Key.
  Error DownloadSigned(const Context& ctx, const StatusFunc& status, const Artifact& artifact,
                       std::vector<uint8_t>& out) const;
  // One update pass for the game folder root (see update.h).
  Error Update(const Context& ctx, const std::string& root, const StatusFunc& status, Result& result) const;
};

// May the client fetch target, given the manifest address base? HTTPS, no user information,
// the host and port of base, and base on the update host.
bool safeURL(const std::string& target, const std::string& base, const std::string& updateHost);
bool safeURL(const std::string& target, const std::string& base);

// The runtime patch manifest's address on an update host.
std::string manifestURL(const std::string& updateHost);

// The refusal of an address that breaks the rule above.
Error refusedURLError(const std::string& updateHost);

// Is this manifest response body one JSON object? Judged without a leading byte-order
// mark and without white space at either end.
bool manifestBody(std::string_view body);

// The launcher's client: the build's update host and key, the system download tool when
// it is there, else the built-in transport.
Client NewClient();
// The same client reading the manifest at another address on the update host (the release
// tool's staging copies): the system download tool is then held to that address's host
// and port, as the launcher's is to its own.
Client NewClientFor(const std::string& manifestAddress);

// Is a failed download worth another attempt?
bool retryDownload(const Error& err);

// The text of a downloadError around cause.
std::string downloadErrorText(const Error& cause);

// The last element of an artifact address's path, as the progress record shows it.
std::string artifactName(const std::string& address);

// What a response's If-Range can carry later: its strong ETag, else its Last-Modified;
// empty when it has neither (such a download is not resumed).
std::string resumeValidator(const http::Response& resp);

// Does a 206 answer's Content-Range say exactly "bytes from-(size-1)/size"?
bool continuesAt(std::string_view contentRange, int64_t from, int64_t size);

}  // namespace jov::runtimepatch
