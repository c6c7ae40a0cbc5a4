/*
 * Brings service health and presence notices into the UI state. The presence client's status goes
 * through the update client's handler under the name "presence", so both end in
 * setServiceAvailability on the UI thread. Once the shell's context is done, neither reports nor
 * notices are posted.
 */
#include "app/flows/presence_status.h"

#include "app/flows/flow_window.h"
#include "app/flows/server_notice.h"
#include "app/view/notice.h"
#include "sys/support_log.h"

namespace jov::app {

using sys::logArea;

std::function<void(const std::string&, const Error&)> serviceStatusHandler(shell& sh) {
  return [&sh, post = sh.post, ctx = sh.context](const std::string& service, const Error& err) {
    if (ctx.done()) return;
    onWindow(sh, post, [&sh, service, err] {
      setServiceAvailability(sh.state, service, err);
      repaint(sh);
    });
  };
}

void startPresence(shell& sh, std::shared_ptr<presence::Client> client) {
  // The handler is copied here, so OnServerStatus must be set before this call.
  client->OnStatus = [report = sh.client->OnServerStatus](const Error& err) {
    if (report) report("presence", err);
  };
  sys::logInfo(logArea::presence, {"presence reports start for installation ", sys::logPresenceId(client->id), "…"});
  // Built on the background context, so cancelling sh.context does not raise it before Run has
  // returned.
  auto [done, raise] = withCancel(Context::background());
  sh.presenceDone = done;
  sh.spawn([&sh, client, ctx = sh.context, post = sh.post, raise = raise] {
    client->Run(ctx, [&sh, ctx, post](const std::string& text) {
      if (ctx.done()) return;
      onWindow(sh, post, [&sh, text] {
        sh.state.noticeLive = true;
        setNotice(sh.state, text);
        repaint(sh);
      });
    });
    raise();
  });
}

}  // namespace jov::app
