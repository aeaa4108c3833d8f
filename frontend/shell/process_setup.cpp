/*
 * Makes the process ready for a run by reopening closed standard descriptors on /dev/null and
 * giving SIGPIPE and SIGXFSZ a do-nothing handler where their disposition is the default.
 * prepare_process_until_exit never undoes this, while process_prepared_for_run records in kept and
 * replaced what it changed, and its destructor puts back only those signals.
 */
#include "frontend/shell/process_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "frontend/shell/quit_signals.h"

namespace {

constexpr int WRITE_SIGNALS[2] = {SIGPIPE, SIGXFSZ};

void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    // A descriptor counts as closed only when fcntl fails with EBADF; any other failure leaves it
    // alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, since the lower ones are open.
    const int opened = open("/dev/null", O_RDWR);
    // If open failed, fd stays closed; a different number is moved onto fd and then closed.
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void do_nothing(int) {}

// True when it installed the handler; `kept`, unless null, then holds the
// default it replaced.
bool turn_fatal_to_failed_write(int number, struct sigaction *kept) {
  struct sigaction now = {};
  // Any disposition other than SIG_DFL is left as found, so an earlier call installing do_nothing
  // makes this return false.
  if (sigaction(number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return false;
  struct sigaction handled = {};
  handled.sa_handler = do_nothing;
  sigemptyset(&handled.sa_mask);
  handled.sa_flags = SA_RESTART;
  return sigaction(number, &handled, kept) == 0;
}

}  // namespace

void prepare_process_until_exit() {
  open_closed_standard_streams();
  for (const int number : WRITE_SIGNALS) turn_fatal_to_failed_write(number, nullptr);
  keep_quit_signal_handlers();
}

process_prepared_for_run::process_prepared_for_run() : kept{}, replaced{} {
  open_closed_standard_streams();
  // A false entry, such as after prepare_process_until_exit, leaves that signal untouched in the
  // destructor.
  for (int i = 0; i < 2; i++) replaced[i] = turn_fatal_to_failed_write(WRITE_SIGNALS[i], &kept[i]);
}

process_prepared_for_run::~process_prepared_for_run() {
  for (int i = 0; i < 2; i++)
    if (replaced[i]) sigaction(WRITE_SIGNALS[i], &kept[i], nullptr);
}
