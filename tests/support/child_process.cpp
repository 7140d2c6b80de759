#include "support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace pelmarin_testing {

namespace {

int CodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : ChildProcess::kKilled; }

}  // namespace

ChildProcess::ChildProcess(const std::function<void()>& work) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // _exit: the child must not run the test's exit handlers or flush its buffers a second time.
    int code = 0;
    try {
      work();
    } catch (...) {
      code = kThrew;
    }
    ::_exit(code);
  }
}

ChildProcess::~ChildProcess() {
  try {
    Kill();
  } catch (const std::exception&) {
    // Nothing left to reap: the child is gone either way.
  }
}

int ChildProcess::Wait() {
  if (!code_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    code_ = CodeOf(status);
  }
  return *code_;
}

bool ChildProcess::Ended() {
  if (code_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  code_ = CodeOf(status);
  return true;
}

void ChildProcess::Kill() {
  if (code_) return;
  ::kill(pid_, SIGKILL);
  Wait();
}

}  // namespace pelmarin_testing
