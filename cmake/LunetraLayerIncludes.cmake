# Run by the build (cmake -DCONFIG=<layer's file> -P ...): fails when a file
# of a layer includes a file of this project that is neither its own header
# nor a header of a layer it may use. See LunetraLayers.cmake.
#
# An include is found the way the compiler finds it: a quoted name beside the
# including file first, then from the project root (every library's include
# folder). Names that resolve to nothing here are system or generated headers.
# The scan is textual, so an include switched off by the preprocessor counts
# too: a layer has no business naming a higher one's header at all.

cmake_minimum_required(VERSION 3.25)
include("${CONFIG}")

set(problems "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  get_filename_component(here "${file}" DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" spelled "${line}")
    set(name "${CMAKE_MATCH_1}")
    set(candidates "${ROOT}/${name}")
    if(spelled MATCHES "^\"")
      list(PREPEND candidates "${here}/${name}")
    endif()
    set(found "")
    foreach(candidate IN LISTS candidates)
      if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
        cmake_path(NORMAL_PATH candidate OUTPUT_VARIABLE found)
        break()
      endif()
    endforeach()
    if(NOT found OR found IN_LIST ALLOWED)
      continue()
    endif()

    set(owner "no library declares it")
    foreach(pair IN LISTS OWNERS)
      if(pair MATCHES "^(.*)=([^=]*)$" AND CMAKE_MATCH_1 STREQUAL found)
        set(owner "a header of ${CMAKE_MATCH_2}")
        break()
      endif()
    endforeach()
    file(RELATIVE_PATH shown_file "${ROOT}" "${file}")
    file(RELATIVE_PATH shown_found "${ROOT}" "${found}")
    list(APPEND problems "  ${shown_file}: #include ${spelled} is ${shown_found}, ${owner}")
  endforeach()
endforeach()

if(problems)
  if(REACH)
    string(REPLACE ";" ", " reach "${REACH}")
  else()
    set(reach "none of this project's libraries")
  endif()
  list(JOIN problems "\n" listed)
  message(FATAL_ERROR "${LAYER} reaches outside the layers it may use (${reach}):\n${listed}\n")
endif()
file(TOUCH "${STAMP}")
