/*
 * Runs the server on a second thread while the calling thread polls for a stop signal. The two
 * share one optional error under a mutex: a failure of Serve is stored there, and the polling loop
 * finds it and ends the process. Once a signal has come, the calling thread alone drives the
 * shutdown and picks the exit status.
 */
#include "common/http/serve.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/log/log.h"

namespace common::http {
namespace {

const char* SignalName(int sig) { return sig == SIGINT ? "interrupt" : "terminated"; }

}  // namespace

sigset_t BlockStopSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void ServeUntilSignalled(Server& server, const sigset_t& signals, std::chrono::milliseconds limit,
                         const std::function<void()>& stopped) {
  // The bound port, which the system chose when the configuration names none.
  log::Printf("Listening on port {}", server.Port());
  std::mutex mu;
  std::optional<Error> serve_error;
  std::thread serving([&] {
    auto st = server.Serve();
    if (!st && !st.error().Is(ErrServerClosed())) {
      std::lock_guard lock(mu);
      serve_error = st.error();
    }
  });

  int sig = 0;
  while (sig == 0) {
    // Waits 100 ms at most, so that a failure of Serve is noticed soon; a timeout returns -1,
    // which is neither signal.
    timespec tick{0, 100'000'000};
    int got = sigtimedwait(&signals, nullptr, &tick);
    if (got == SIGINT || got == SIGTERM) {
      sig = got;
      break;
    }
    std::lock_guard lock(mu);
    if (serve_error) {
      log::Print("server error: " + serve_error->text());
      std::_Exit(1);
    }
  }

  log::Print(std::string("shutdown started signal ") + SignalName(sig));
  if (auto st = server.Shutdown(limit); !st) {
    server.Close();
    log::Print("could not stop server gracefully: " + st.error().text());
    std::_Exit(1);
  }
  // Does not wait long: Shutdown has closed the listener, which is what Serve waits for.
  serving.join();
  if (stopped) stopped();
  log::Print(std::string("shutdown complete signal ") + SignalName(sig));
  std::_Exit(0);
}

}  // namespace common::http
