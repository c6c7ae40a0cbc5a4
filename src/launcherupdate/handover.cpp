// The running launcher hands over to the worker: it starts the worker and waits for its
// acknowledgement, "ready.json" carrying this update's token.
//
// A second task waits for the worker process and leaves its end in a one-slot cell, so the
// loop below never blocks on the process: it wakes for a tick, the deadline, a cancel or
// the worker's end, whichever comes first. An acknowledgement counts only while the worker
// still runs: a worker that has already ended will swap nothing and restart nothing, and
// the launcher must then stay open and say so rather than close.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "launcherupdate/release.h"
#include "launcherupdate/worker.h"
#include "sys/fs.h"
#include "sys/support_log.h"

namespace jov::launcherupdate {

namespace fs = std::filesystem;

namespace {

struct workerEnd {
  std::mutex mu;
  std::condition_variable changed;
  bool ended = false;
  bool cancelled = false;
  Error status;  // the wait's result: absent for exit code 0
};

// What the launcher reads of the acknowledgement: the token alone.
struct acknowledgement {
  std::string Token;
  static constexpr auto jsonFields() { return std::make_tuple(json::field("token", &acknowledgement::Token)); }
};

// "exit status N", or none for a worker that ended with 0.
Error exitStatus(const sys::Process& p) {
  int code = 0;
  if (Error e = p.exitCode(code)) return e;
  return code == 0 ? Error() : errorf("exit status %d", code);
}

}  // namespace

Error Plan::Start(const Context& ctx) const {
  using Clock = std::chrono::steady_clock;
  const fs::path W = workDir(Root);
  request req;
  if (Error e = readJSON(W / "request.json", req)) return e;
  sys::ProcessOptions cmd = command ? command(Root)
                                    : hiddenCommand(W / "worker" / "JOVLauncher.exe",
                                                    {std::string(workerSwitch), sys::u8string(Root)});
  auto worker = std::make_shared<sys::Process>();
  if (Error e = host.start(cmd, *worker)) return e;
  sys::logInfo(sys::logArea::selfupdate,
               {"worker started (process ", std::to_string(worker->pid()), "); waiting for its acknowledgement"});

  auto end = std::make_shared<workerEnd>();
  // Detached: after a successful hand-over the worker outlives this call (it waits for this
  // process to end), and the waiter simply ends with the process.
  std::thread([end, worker, h = host] {
    bool ended = false;
    Error err;
    while (!ended && !err) err = h.waitFor(*worker, std::chrono::hours(1), ended);
    Error status = err ? err : exitStatus(*worker);
    std::lock_guard l(end->mu);
    end->ended = true;
    end->status = status;
    end->changed.notify_all();
  }).detach();

  auto waitForEnd = [&end] {
    std::unique_lock l(end->mu);
    end->changed.wait(l, [&] { return end->ended; });
    return end->status;
  };
  auto killAndWait = [&] {
    // A kill that fails finds a worker that has ended already; the wait tells either way.
    (void)host.kill(*worker);
    (void)waitForEnd();  // how a killed worker ended is not why the hand-over failed
  };

  Registration onCancel = ctx.onCancel([end] {
    std::lock_guard l(end->mu);
    end->cancelled = true;
    end->changed.notify_all();
  });

  const Clock::time_point deadline = Clock::now() + host.waits.acknowledge;
  Clock::time_point tick = Clock::now() + host.waits.poll;
  for (;;) {
    {
      std::unique_lock l(end->mu);
      end->changed.wait_until(l, std::min(tick, deadline), [&] { return end->ended || end->cancelled; });
      if (end->ended) return errorf("ตัวติดตั้ง Launcher เริ่มไม่สำเร็จ: %v", end->status);
      if (end->cancelled) {
        l.unlock();
        killAndWait();
        return ctx.err();
      }
    }
    const Clock::time_point now = Clock::now();
    if (now >= tick) {
      tick += host.waits.poll;
      if (tick <= now) tick = now + host.waits.poll;  // a slow read skips beats instead of bunching them
      acknowledgement ack;
      // Missing, half replaced or left from an earlier update: look again at the next tick.
      if (!readJSON(W / "ready.json", ack) && ack.Token == req.Token) {
        bool ended = false;
        Error e = host.waitFor(*worker, std::chrono::milliseconds(0), ended);
        if (!e && !ended) {
          sys::logInfo(sys::logArea::selfupdate, {"the worker acknowledged the hand-over"});
          return {};
        }
        if (e) {
          killAndWait();
          return e;
        }
        return errorf("ตัวติดตั้ง Launcher เริ่มไม่สำเร็จ: %v", waitForEnd());
      }
    }
    if (Clock::now() >= deadline) {
      killAndWait();
      return Error::make("ตัวติดตั้ง Launcher ไม่ตอบกลับ ยังไม่ได้ปิดโปรแกรมเดิม");
    }
  }
}

}  // namespace jov::launcherupdate
