// The launcher as players get it, with one difference: a long server notice is on the notice
// line from the start, put there by the same call the update check will use. So the window's
// own ticker scrolls it and the real marquee paint runs, and bench_ui can time that.
#include <windows.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "app/view/notice.h"
#include "base/encoding.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"

namespace {

// About 1,700 pixels wide in the launcher's font: it never fits the notice line, so it scrolls.
constexpr const char* kNotice =
    "ประกาศจากเซิร์ฟเวอร์: ปิดปรับปรุงระบบคืนนี้ เวลา 02:00 ถึง 04:00 น. ระหว่างนี้จะเข้าเกมไม่ได้ "
    "ชุดเปิดเกมรุ่นใหม่จะพร้อมให้อัปเดตหลังปิดปรับปรุง กรุณาเปิดโปรแกรมอีกครั้งเพื่อรับอัปเดต "
    "หากพบปัญหา ติดต่อทีมงานได้ที่หน้าเพจของเซิร์ฟเวอร์ ขออภัยในความไม่สะดวก ขอบคุณค่ะ";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(jov::narrow(argv[i]));
  jov::app::launcherHooks hooks;
  hooks.loadState = [](jov::app::shell& sh) {
    sh.state.patchVersion = jov::runtimepatch::ReadInstalled(jov::sys::u8string(sh.root)).Version;
    jov::app::setNotice(sh.state, kNotice);
  };
  return jov::app::runLauncher(args, hooks);
}
