#pragma once

// POSIX only: Windows has no fork, and the tests that need one skip there.
#ifndef _WIN32

#include <sys/types.h>

#include <functional>
#include <optional>

namespace pelmarin_testing {

// A forked copy of this process, which starts from the test's state, runs `work` and ends: with 0
// when `work` returns, with kThrew when it throws, or earlier as something in `work` ends it (an
// injected write fault's exit, a kill). A child still running when the object goes is killed.
class ChildProcess {
 public:
  static constexpr int kThrew = 1;
  static constexpr int kKilled = -1;  // ended by a signal, not by an exit

  explicit ChildProcess(const std::function<void()>& work);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the child to end: its exit code, or kKilled.
  int Wait();
  // Whether the child has ended, without waiting.
  bool Ended();
  // Ends the child at once (SIGKILL) and waits for it.
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// Runs `work` in a child process and waits for it: ChildProcess's Wait().
inline int RunInChild(const std::function<void()>& work) { return ChildProcess(work).Wait(); }

}  // namespace pelmarin_testing

#endif
