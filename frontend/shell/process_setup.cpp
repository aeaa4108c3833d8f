#include "frontend/shell/process_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "frontend/shell/quit_signals.h"

namespace {

void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, since the lower ones are open.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void do_nothing(int) {}

void turn_fatal_to_failed_write(int number) {
  struct sigaction now = {};
  if (sigaction(number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
  struct sigaction handled = {};
  handled.sa_handler = do_nothing;
  sigemptyset(&handled.sa_mask);
  handled.sa_flags = SA_RESTART;
  sigaction(number, &handled, nullptr);
}

}  // namespace

void prepare_process(quit_handling quit) {
  open_closed_standard_streams();
  turn_fatal_to_failed_write(SIGPIPE);
  turn_fatal_to_failed_write(SIGXFSZ);
  if (quit == quit_handling::UNTIL_EXIT) keep_quit_signal_handlers();
}
