/*
 * Checks the loader on disk, tries the plain start and turns to the elevated one for a single
 * system code, so that no prompt comes up without need. Both starts get the same resolved path and
 * folder. Success means only that the start was accepted; nothing here looks at what the loader
 * does afterwards.
 */
#include "app/game/loader_launch.h"

#include "app/game/game_files.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/support_log.h"

#ifdef _WIN32
#include "sys/shell_start.h"
#endif

namespace jov::app {

Error launchVELLoaderWith(const std::filesystem::path& gameFolder, const loaderStart& normal,
                          const loaderStart& elevated) {
  std::filesystem::path folder;
  if (Error err = sys::resolvePath(gameFolder, folder)) return err;
  const std::filesystem::path loader = folder / "VEL2Loader.exe";

  sys::FileInfo info;
  Error err = sys::examine(loader, info);
  // A missing file can come back as a kind without an error, so it is made into one here and
  // shares the message below.
  if (!err && info.kind == sys::FileKind::Absent) err = sys::notFoundError(loader);
  if (err) return errorf("อ่าน VEL2Loader.exe ไม่สำเร็จ: %w", err);
  if (info.kind != sys::FileKind::File) return Error::make("VEL2Loader.exe ต้องเป็นไฟล์จริง ไม่ใช่โฟลเดอร์หรือลิงก์");

  Error plain = normal(loader, folder);
  if (!plain) {
    sys::logInfo(sys::logArea::game, {"VEL2Loader.exe started (plain start)"});
    return {};
  }
  // Only code 740 goes on to the elevated start. A plain start that fails with code 5, for
  // example, ends here and the second start is never tried.
  if (!hasSystemCode(plain, errorElevationRequired)) return errorf("เปิด VEL2Loader.exe ไม่สำเร็จ: %w", plain);
  sys::logLine(sys::logLevel::info, sys::logArea::game, {"Windows asks for elevation: elevated start with \"runas\""},
               plain);

  Error raised = elevated(loader, folder);
  if (!raised) {
    sys::logInfo(sys::logArea::game, {"VEL2Loader.exe started (elevated start)"});
    return {};
  }
  // The cancellation's own error (the system's code) is kept only here: the flow sees the
  // fixed value.
  sys::logWarn(sys::logArea::game, {"elevated start refused"}, raised);
  // 740 followed by 1223 ends as the fixed value, which gameLaunchText shows as a cancelled start;
  // 740 followed by another code is wrapped and shows as a general failure.
  if (hasSystemCode(raised, errorCancelled)) return errElevationCancelled;
  return errorf("Windows ไม่อนุญาตให้เปิด VEL2Loader.exe ด้วยสิทธิ์ผู้ดูแล: %w", raised);
}

Error startLoaderNormally(const std::filesystem::path& loader, const std::filesystem::path& workDir) {
  sys::ProcessOptions o;
  o.program = loader;
  o.workDir = workDir;
  // The process owner goes at the end of this call: both of its handles are closed and
  // the loader runs on by itself.
  sys::Process started;
  // The error goes back as it is, because launchVELLoaderWith looks for 740 in it.
  return sys::startProcess(o, started);
}

#ifdef _WIN32
Error launchVELLoader(const std::filesystem::path& gameFolder, void* owner) {
  return launchVELLoaderWith(gameFolder, startLoaderNormally,
                             [owner](const std::filesystem::path& loader, const std::filesystem::path& workDir) {
                               return sys::shellStartLoader(owner, loader, workDir, sys::callShellExecute);
                             });
}
#endif

}  // namespace jov::app
