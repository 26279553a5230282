// The launch.  The child is made with clone(CLONE_VM | CLONE_VFORK) on a
// stack of its own: it shares runcap's memory instead of copying its page
// tables, and runcap waits until it has executed the command (or failed
// to).  posix_spawn would be as cheap, but it drops the shell's reading of
// a script without "#!" (ENOEXEC), which execvp gives.
//
// Sharing runcap's memory, the child may call only async-signal-safe
// functions and must not touch what runcap relies on: it allocates
// nothing, reads no catalog, writes no stream, and leaves errno's home
// (which it shares) to the parent to disregard.  It puts the inherited
// dispositions back before it unblocks anything, so that no handler of
// runcap's ever runs in it, and tells the parent of a failure through the
// record below; the parent reports it.
#include "launch.h"

#include <errno.h>
#include <linux/kcmp.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diagnostic.h"
#include "expiry.h"
#include "i18n.h"
#include "quote.h"
#include "supervise.h"

namespace {

struct ChildRecord {
  const LaunchSetup *setup;
  volatile int exec_error;
  volatile int mask_error;
};

// The mask could not be set as a whole: at least the handled signals the
// command should get unblocked are let go one by one, so that it does not
// start with them blocked.
void unblock_what_the_command_should_get(const sigset_t *command_mask) {
  sigset_t handled, released;
  fill_handled_set(&handled);
  sigemptyset(&released);
  for (int sig = 1; sig < NSIG; sig++)
    if (sigismember(&handled, sig) == 1 && sigismember(command_mask, sig) == 0)
      sigaddset(&released, sig);
  sigprocmask(SIG_UNBLOCK, &released, nullptr);
}

// Not instrumented by AddressSanitizer, which would take the stack of its
// own for a stray one and warn before each exit.
__attribute__((no_sanitize("address"))) int run_in_child(void *data) {
  ChildRecord &record = *static_cast<ChildRecord *>(data);
  const LaunchSetup &setup = *record.setup;
  restore_dispositions_for_command(setup.inherited);
  if (sigprocmask(SIG_SETMASK, setup.command_mask, nullptr) != 0) {
    record.mask_error = errno;
    unblock_what_the_command_should_get(setup.command_mask);
  }
  execvp(setup.argv[0], setup.argv);
  int exec_error = errno != 0 ? errno : ENOEXEC;
  record.exec_error = exec_error;
  // Where the child did not get runcap's memory after all (an emulator
  // such as valgrind runs the clone as a fork), runcap never sees the
  // record: the child has memory of its own then, and reports the failure
  // itself, as a forked child would.
  if (syscall(SYS_kcmp, getpid(), getppid(), KCMP_VM, 0, 0) > 0)
    exit(report_exec_failure(exec_error));
  _exit(127);
}

// What the child's stack must hold: execvp's copy of a PATH entry joined
// to the file name, and the argument vector it builds to run a script
// without "#!" through the shell, besides the frames of the calls.
size_t stack_needed(char *const *argv) {
  size_t words = 0;
  while (argv[words] != nullptr) words++;
  const char *path = getenv("PATH");
  return 64 * 1024 + (words + 2) * sizeof(char *) + (path ? strlen(path) : 0) +
         strlen(argv[0]) + 1;
}

// The usual stack, in zero pages that cost nothing until the child
// touches them.
alignas(64) char child_stack[256 * 1024];

}  // namespace

int report_exec_failure(int error) {
  print_error(error, translate("failed to run command %s"),
              quote_for_message(supervisor_settings.command_name));
  return error == ENOENT ? STATUS_NOT_FOUND : STATUS_NOT_RUNNABLE;
}

Launch start_command(const LaunchSetup &setup) {
  Launch launch = {-1, 0, 0, 0};
  ChildRecord record = {&setup, 0, 0};
  size_t size = stack_needed(setup.argv);
  char *stack = child_stack;
  if (size > sizeof child_stack) {
    size = (size + 0xffff) & ~static_cast<size_t>(0xffff);
    void *block = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (block == MAP_FAILED) {
      launch.error = errno;
      return launch;
    }
    stack = static_cast<char *>(block);
  } else {
    size = sizeof child_stack;
  }
  // The stack grows down: the child starts at its top, 16-byte aligned.
  char *top = stack + size;
  top -= reinterpret_cast<uintptr_t>(top) % 16;
  pid_t pid =
      clone(run_in_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &record);
  int clone_error = errno;
  if (stack != child_stack) munmap(stack, size);
  launch.mask_error = record.mask_error;
  if (pid < 0) {
    launch.error = clone_error;
    return launch;
  }
  launch.pid = pid;
  launch.exec_error = record.exec_error;
  if (launch.exec_error != 0) {
    // It has ended: nothing to supervise.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return launch;
}
