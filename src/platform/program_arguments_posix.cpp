#include "platform/program_arguments.h"

namespace platform {

// The system hands the words over as the terminal typed them, UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
