# Fails when a source file includes a header of a module its own module does not link.
#
#   cmake -DROOT=<src> -DLAYERS=<module=allowed,allowed|module=...> [-DSTAMP=<file>] -P check_layers.cmake
#
# A module is a folder under ROOT ("base", "services/websocket"); each file belongs to the longest
# module folder that holds it. An include "X/..." names the module whose folder is the longest
# prefix of X; includes that name no module (system headers, generated ones, a module's own
# folder-less includes) are not checked here, because the include path already limits them.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" layer_entries "${LAYERS}")
set(modules)
foreach(entry IN LISTS layer_entries)
  string(REGEX REPLACE "=.*$" "" module "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" allowed "${entry}")
  string(REPLACE "," ";" allowed "${allowed}")
  list(APPEND modules "${module}")
  set("allowed_${module}" "${module};${allowed}")
endforeach()

# The module folder holding `path` (relative to ROOT), or "" for none.
function(owning_module path out)
  set(best "")
  foreach(module IN LISTS modules)
    string(LENGTH "${module}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${module}/")
      string(LENGTH "${best}" best_length)
      if(length GREATER best_length)
        set(best "${module}")
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(module IN LISTS modules)
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${module}/*.hpp" "${ROOT}/${module}/*.cpp" "${ROOT}/${module}/*.in")
  foreach(file IN LISTS files)
    owning_module("${file}" owner)
    if(NOT owner STREQUAL module)
      continue()
    endif()
    file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      owning_module("${header}" target_module)
      if(target_module STREQUAL "")
        continue()
      endif()
      if(NOT target_module IN_LIST allowed_${module})
        string(APPEND problems "\n  ${file}: includes \"${header}\", but ${module} does not link ${target_module}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "A module includes a module it does not stand on:${problems}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
