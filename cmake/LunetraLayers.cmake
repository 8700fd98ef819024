# Layers the build enforces.
#
# Every library sees the project root as its include folder, and the program
# links the libraries statically, where the linker finds a symbol wherever it
# is: neither stops a lower layer from using a higher one. So each library
# declared a layer here gets two checks that fail the build:
#
# - includes: a script reads the library's own sources and headers and
#   refuses any include of a file of this project that is not a header of the
#   library itself or of a layer it may use (directly or through the layers
#   it uses). It runs before the library is compiled, and again only when one
#   of those files or the layer declarations change.
# - calls: a shared library is linked from the whole static library with
#   -Wl,--no-undefined against the same check of the layers it may use and
#   nothing else of ours, so a call into a higher layer is an undefined
#   symbol. The program and the tests keep linking the static libraries.
#
# lunetra_layer(<target> [USES <layer>...] [LINK_CHECK_WITH <object library>...])
#   Declares the static library <target> a layer that may use the layers
#   named in USES (and what they may use), and links it with them. Link any
#   other dependency (Qt, system libraries) with target_link_libraries as
#   usual. LINK_CHECK_WITH names object libraries whose objects the program
#   always links beside the library (a definition the library leaves to the
#   program), so the call check does not count them as missing.
#
# LUNETRA_LAYER_LINK_CHECK (default ON) turns the call check off where shared
# libraries cannot be checked for undefined symbols (clang's sanitizer
# runtimes live in the executable only).

include_guard(GLOBAL)

set(LUNETRA_LAYERS_SCRIPT_DIR "${CMAKE_CURRENT_LIST_DIR}")
if(NOT DEFINED LUNETRA_LAYER_LINK_CHECK)
  set(LUNETRA_LAYER_LINK_CHECK ON)
endif()

function(lunetra_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "USES;LINK_CHECK_WITH")
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lunetra_layer(${target}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "lunetra_layer(${target}): no such library; declare it after add_library")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    message(FATAL_ERROR "lunetra_layer(${target}): a layer is a static library, not ${type}")
  endif()
  get_property(declared GLOBAL PROPERTY LUNETRA_LAYERS)
  if(target IN_LIST declared)
    message(FATAL_ERROR "lunetra_layer(${target}): declared twice")
  endif()

  target_link_libraries(${target} PUBLIC ${L_USES})
  # The call check links the library into a shared one.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set_target_properties(${target} PROPERTIES
    LUNETRA_LAYER_USES "${L_USES}"
    LUNETRA_LAYER_LINK_CHECK_WITH "${L_LINK_CHECK_WITH}")

  if(NOT declared)
    # Layers may be declared in any order; everything is known only once the
    # whole tree has been read.
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _lunetra_layers_finish)
  endif()
  set_property(GLOBAL APPEND PROPERTY LUNETRA_LAYERS ${target})
endfunction()

# The absolute paths of a target's files of the source tree; with HEADERS,
# only its headers.
function(_lunetra_layer_files target out)
  cmake_parse_arguments(PARSE_ARGV 2 F "HEADERS" "" "")
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_tree)
    if(NOT in_tree OR NOT EXISTS "${path}")
      continue()
    endif()
    if(F_HEADERS AND NOT path MATCHES "\\.(h|hh|hpp|hxx|inl)$")
      continue()
    endif()
    list(APPEND files "${path}")
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# The layers <target> may use, itself excluded: USES and, through them,
# what those may use.
function(_lunetra_layer_reach target out)
  get_property(declared GLOBAL PROPERTY LUNETRA_LAYERS)
  set(reach "")
  get_target_property(pending ${target} LUNETRA_LAYER_USES)
  while(pending)
    list(POP_FRONT pending layer)
    if(layer IN_LIST reach)
      continue()
    endif()
    if(NOT layer IN_LIST declared)
      message(FATAL_ERROR "lunetra_layer(${target}): it may use ${layer}, which is not declared a layer")
    endif()
    if(layer STREQUAL target)
      message(FATAL_ERROR "lunetra_layer(${target}): the layers it uses come back to it")
    endif()
    list(APPEND reach ${layer})
    get_target_property(more ${layer} LUNETRA_LAYER_USES)
    if(more)
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out} "${reach}" PARENT_SCOPE)
endfunction()

function(_lunetra_layers_finish)
  get_property(layers GLOBAL PROPERTY LUNETRA_LAYERS)
  set(check_dir "${CMAKE_BINARY_DIR}/layer-checks")

  # Which library each header of the tree belongs to, for the messages.
  set(owners "")
  foreach(layer IN LISTS layers)
    _lunetra_layer_files(${layer} headers HEADERS)
    foreach(header IN LISTS headers)
      list(APPEND owners "${header}=${layer}")
    endforeach()
  endforeach()

  foreach(layer IN LISTS layers)
    _lunetra_layer_reach(${layer} reach)
    _lunetra_layer_files(${layer} files)
    _lunetra_layer_files(${layer} allowed HEADERS)
    foreach(lower IN LISTS reach)
      _lunetra_layer_files(${lower} headers HEADERS)
      list(APPEND allowed ${headers})
    endforeach()

    # Written only when it changes, so that reconfiguring does not rerun
    # every check.
    set(config "${check_dir}/${layer}.cmake")
    set(content "set(LAYER [==[${layer}]==])\nset(REACH [==[${reach}]==])\n")
    string(APPEND content "set(ROOT [==[${CMAKE_SOURCE_DIR}]==])\n")
    string(APPEND content "set(FILES [==[${files}]==])\nset(ALLOWED [==[${allowed}]==])\n")
    string(APPEND content "set(OWNERS [==[${owners}]==])\n")
    string(APPEND content "set(STAMP [==[${check_dir}/${layer}.includes-ok]==])\n")
    file(CONFIGURE OUTPUT "${config}" CONTENT "${content}")

    add_custom_command(
      OUTPUT "${check_dir}/${layer}.includes-ok"
      COMMAND "${CMAKE_COMMAND}" -DCONFIG=${config} -P "${LUNETRA_LAYERS_SCRIPT_DIR}/LunetraLayerIncludes.cmake"
      DEPENDS ${files} "${config}" "${LUNETRA_LAYERS_SCRIPT_DIR}/LunetraLayerIncludes.cmake"
      COMMENT "Checking that ${layer} includes only its own headers and those of the layers below"
      VERBATIM)
    add_custom_target(${layer}_includes DEPENDS "${check_dir}/${layer}.includes-ok")
    add_dependencies(${layer} ${layer}_includes)

    if(LUNETRA_LAYER_LINK_CHECK)
      _lunetra_layer_link_check(${layer} "${layers}" "${check_dir}")
    endif()
  endforeach()
endfunction()

function(_lunetra_layer_link_check layer layers check_dir)
  set(check ${layer}_calls)
  set(source "${check_dir}/empty.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "")
  endif()
  add_library(${check} SHARED "${source}")
  set_target_properties(${check} PROPERTIES
    AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
    LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY "${check_dir}")
  # One -Wl argument keeps the archive between its two switches wherever
  # CMake places it on the line.
  target_link_libraries(${check} PRIVATE
    "-Wl,--no-undefined"
    "-Wl,--whole-archive,$<TARGET_FILE:${layer}>,--no-whole-archive")
  set_property(TARGET ${check} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${layer}>")
  add_dependencies(${check} ${layer})

  get_target_property(uses ${layer} LUNETRA_LAYER_USES)
  foreach(lower IN LISTS uses)
    # PUBLIC, as the layers are linked: what a lower layer may use, so may
    # the layers above it.
    target_link_libraries(${check} PUBLIC ${lower}_calls)
  endforeach()

  get_target_property(with ${layer} LUNETRA_LAYER_LINK_CHECK_WITH)
  foreach(objects IN LISTS with)
    set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_sources(${check} PRIVATE $<TARGET_OBJECTS:${objects}>)
    add_dependencies(${check} ${objects})
  endforeach()

  # The library's own dependencies outside the layers (Qt, system libraries),
  # never a layer it links some other way than through USES.
  get_target_property(links ${layer} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(link AND NOT link IN_LIST layers)
      target_link_libraries(${check} PUBLIC ${link})
    endif()
  endforeach()
endfunction()
