# A library is included by its folder's name ("paradox/table.h"), through an include root of its
# own that holds that one name, linked to the library's source folder. A target then sees only the
# libraries it links: an include against the direction of the layers fails to build, where a root
# shared by every library (src/) would let any file include any other.
function(pelmarin_include_root target)
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} RESULT linked SYMBOLIC)
  if(linked STREQUAL "0")
    target_include_directories(${target} PUBLIC ${root})
  else()
    # A Windows account without the right to make symbolic links: the shared root still builds, and
    # scripts/check-layers.sh (a test) still holds the direction.
    message(STATUS "${target}: no symbolic link (${linked}); includes through src/")
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# The same for a library with a narrow door: its users see only `headers` (an include root of
# links to those files alone), while the library itself, and `internals` (an interface target for
# its own tests), see every header of its folder. A user that includes a header behind the door
# fails to build.
function(pelmarin_include_door target internals)
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  set(door ${PROJECT_BINARY_DIR}/include-door/${name})
  file(MAKE_DIRECTORY ${root} ${door}/${name})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} RESULT linked SYMBOLIC)
  add_library(${internals} INTERFACE)
  if(NOT linked STREQUAL "0")
    message(STATUS "${target}: no symbolic link (${linked}); includes through src/")
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${internals} INTERFACE ${target})
    return()
  endif()
  foreach(header ${ARGN})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${door}/${name}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${root} INTERFACE ${door})
  # The whole root first, so that a test's includes all resolve through one path.
  target_include_directories(${internals} BEFORE INTERFACE ${root})
  target_link_libraries(${internals} INTERFACE ${target})
endfunction()
