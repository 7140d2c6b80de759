# Our own targets link pelmarin_warnings; third-party headers stay outside it.
add_library(pelmarin_warnings INTERFACE)
if(MSVC)
  target_compile_options(pelmarin_warnings INTERFACE /W4 /WX /permissive- /utf-8)
else()
  target_compile_options(pelmarin_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wimplicit-fallthrough -Werror)
endif()
