#include "support/other_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <exception>
#include <stdexcept>

namespace pelmarin_testing {

namespace {

// What `hold` raised, never empty: an empty report means it held.
std::string Failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // An exception with an empty text goes on to "failed", since an empty report would count as
    // held.
    if (*e.what() != '\0') return e.what();
  } catch (...) {
  }
  return "failed";
}

}  // namespace

#ifdef _WIN32

void OtherProcess::Start(const std::function<std::shared_ptr<void>()>& hold) {
  try {
    kept_ = hold();
    held_ = true;
  } catch (...) {
    report_ = Failure(std::current_exception());
  }
}

OtherProcess::~OtherProcess() = default;

#else

void OtherProcess::Start(const std::function<std::shared_ptr<void>()>& hold) {
  int report[2];
  int release[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
  if (::pipe(release) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(report[0]);
    ::close(release[1]);
    std::string message;
    std::shared_ptr<void> kept;
    try {
      kept = hold();
    } catch (...) {
      message = Failure(std::current_exception());
    }
    // The report ends at a NUL, so a message may hold any other character.
    message.push_back('\0');
    (void)!::write(report[1], message.data(), message.size());
    char ignored;
    (void)!::read(release[0], &ignored, 1);  // returns when the test closes its end
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  // A program the test starts meanwhile (the command line) must not keep the release open.
  ::fcntl(release[1], F_SETFD, FD_CLOEXEC);
  release_ = release[1];
  std::string message;
  char c = 0;
  bool ended = false;
  while (::read(report[0], &c, 1) == 1) {
    if (c == '\0') {
      ended = true;
      break;
    }
    message.push_back(c);
  }
  ::close(report[0]);
  held_ = ended && message.empty();
  report_ = ended ? message : "the other process ended before it reported";
}

OtherProcess::~OtherProcess() {
  ::close(release_);
  ::waitpid(pid_, nullptr, 0);
}

#endif

}  // namespace pelmarin_testing
