# Our own targets link pelmarin_warnings; third-party headers stay outside it.
add_library(pelmarin_warnings INTERFACE)
if(MSVC)
  target_compile_options(pelmarin_warnings INTERFACE /W4 /WX /permissive- /utf-8)
else()
  target_compile_options(pelmarin_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wimplicit-fallthrough -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
    # GCC 12 and 13 report false -Wrestrict and -Wstringop-* hits inside libstdc++'s own
    # std::string code at -O2 and above; they would make optimised builds fail for nothing.
    target_compile_options(pelmarin_warnings INTERFACE -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endif()
