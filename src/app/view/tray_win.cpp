#include "app/view/tray.h"

#include "app/view/window_position.h"
#include "resources/resource_ids.h"

namespace jov::app {

void trayController::Dispose() {
  if (icon) icon->dispose();
  icon.reset();
  ui::releaseIcon(image);
}

Error trayController::Hide() {
  if (Error err = icon->setVisible(true)) return err;
  window->hide();
  return {};
}

void trayController::Restore() {
  window->show();
  window->restore();
  window->bringToFront();
  (void)icon->setVisible(false);
}

std::unique_ptr<trayController> newTrayController(ui::Window& window, const std::string& launcherVersion,
                                                  Error* err) {
  Error e;
  auto icon = ui::TrayIcon::create(window, &e);
  if (!icon) {
    *err = e;
    return nullptr;
  }
  ui::Icon image = ui::loadAppIcon(JOV_IDI_APP, &e);
  if (!image) {
    icon->dispose();
    *err = e;
    return nullptr;
  }
  auto t = std::make_unique<trayController>();
  t->icon = std::move(icon);
  t->image = std::move(image);
  t->window = &window;
  if (Error se = t->icon->setImage(t->image)) {
    t->Dispose();
    *err = se;
    return nullptr;
  }
  (void)t->icon->setTooltip("Orvane v" + launcherVersion);
  trayController* raw = t.get();
  Error me = t->icon->addMenuEntry("เปิดหน้าต่างโปรแกรม", [raw] { raw->Restore(); });
  if (!me) me = t->icon->addMenuEntry("ปิดโปรแกรม", [raw] { raw->window->requestClose(); });
  if (me) {
    t->Dispose();
    *err = me;
    return nullptr;
  }
  t->icon->onLeftClick([raw] { raw->Restore(); });
  return t;
}

Error configureWindowIcon(ui::Window& window, ui::Icon* out) {
  Error err;
  ui::Icon icon = ui::loadAppIcon(JOV_IDI_APP, &err);
  if (!icon) return err;
  if (Error e = window.setIcon(icon)) return e;
  *out = std::move(icon);
  return {};
}

Error centerWindow(ui::Window& window, void* monitor) {
  ui::Rect work;
  if (!ui::monitorWorkArea(monitor, &work)) return Error::make("อ่านพื้นที่หน้าจอไม่ได้");
  ui::Rect b = window.bounds();
  return window.setBounds(centeredBounds(work, b.W, b.H));
}

}  // namespace jov::app
