#include "app/customise/login_background_picker.h"
#include "ui/toolkit.h"

namespace jov::app {

pictureChoice browseLoginBackground(ui::Window* owner) {
  pictureChoice out;
  if (!ui::askOkCancel(owner, pictureRulesTitle, pictureRulesText)) return out;
  ui::FileChoice f = ui::openFileDialog(owner, pictureDialogTitle, "รูปภาพ JPG (*.jpg)", "*.jpg");
  out.err = f.err;
  if (f.chosen && !f.err) {
    out.path = f.path;
    out.chosen = true;
  }
  return out;
}

}  // namespace jov::app
