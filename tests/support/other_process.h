#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace pelmarin_testing {

// Another workstation: a process of its own that runs `hold` (opening a table, locking a record)
// and keeps what it holds until this object is destroyed. `hold` either returns what must stay
// held or keeps it in variables of the test; it counts as held when it returns, and Report() then
// is "", else the message it raised.
//
// Windows' share modes and byte-range locks belong to the handle, not to the process: there `hold`
// runs here, on handles of its own, and meets our opens and locks as another workstation's would.
// What it assigns to the test's variables stays with them, so a test declares them with the object.
class OtherProcess {
 public:
  template <typename Hold>
  explicit OtherProcess(Hold hold) {
    Start([hold = std::move(hold)]() mutable -> std::shared_ptr<void> {
      if constexpr (std::is_void_v<std::invoke_result_t<Hold&>>) {
        hold();
        return nullptr;
      } else {
        return std::shared_ptr<void>(hold());
      }
    });
  }
  ~OtherProcess();
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  bool held() const { return held_; }
  const std::string& Report() const { return report_; }

 private:
  void Start(const std::function<std::shared_ptr<void>()>& hold);

  bool held_ = false;
  std::string report_;
#ifdef _WIN32
  std::shared_ptr<void> kept_;
#else
  int pid_ = -1;
  int release_ = -1;  // closing it lets the process end
#endif
};

}  // namespace pelmarin_testing
