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
