# Korvex SDK: builds external application packages (.kap) and plug-ins (.kal) for the firmware.
#
#   include(/path/to/korvex/sdk/korvex_sdk.cmake)
#   korvex_add_package(NAME SOURCES file.c ... [PLUGIN] [ASSETS DIR] [ICON PNG] [STACK BYTES]
#                      [TITLE "Shown name"] [ENTRY symbol] [OUTPUT_DIR dir])
#
# NAME is the file name (NAME.kap, or NAME.kal with PLUGIN) and, unless TITLE is given, the name
# shown in the menus. ENTRY is the function the package starts with (default NAME_app); an
# application's is `int32_t NAME_app(void* args)`, a plug-in's returns its descriptor. STACK is the
# application thread's stack (default 2048; a plug-in has none).

get_filename_component(KORVEX_SDK_DIR ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
get_filename_component(KORVEX_ROOT ${KORVEX_SDK_DIR}/.. ABSOLUTE)
find_program(KORVEX_LD NAMES ld REQUIRED)
find_program(KORVEX_OBJCOPY NAMES objcopy REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

file(STRINGS ${KORVEX_ROOT}/lib/korvex_application/api_version.h api_lines REGEX "define KORVEX_API_VERSION_")
string(REGEX MATCH "MAJOR ([0-9]+)" _ "${api_lines}")
set(KORVEX_API_MAJOR ${CMAKE_MATCH_1})
string(REGEX MATCH "MINOR ([0-9]+)" _ "${api_lines}")
set(KORVEX_API_MINOR ${CMAKE_MATCH_1})
set(KORVEX_API_VERSION "${KORVEX_API_MAJOR}.${KORVEX_API_MINOR}" CACHE STRING "firmware API the packages are built for")
set(KORVEX_HARDWARE_TARGET 18 CACHE STRING "hardware target the packages are built for")

# Code that runs from wherever the loader puts it: every reference an absolute 64-bit word, no
# unwinding tables, no stack guard, and for C++ no exceptions, RTTI or thread-safe statics.
set(KORVEX_PACKAGE_C_FLAGS -O2 -fno-pic -fno-pie -mcmodel=large -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-stack-protector -fno-plt -fcf-protection=none -fno-common -Wall -Wextra)
set(KORVEX_PACKAGE_CXX_FLAGS ${KORVEX_PACKAGE_C_FLAGS} -fno-exceptions -fno-rtti -fno-use-cxa-atexit
  -fno-threadsafe-statics)

function(korvex_add_package name)
  cmake_parse_arguments(P "PLUGIN" "ASSETS;ICON;STACK;TITLE;ENTRY;OUTPUT_DIR;API;TARGET" "SOURCES" ${ARGN})
  if(NOT P_SOURCES)
    message(FATAL_ERROR "korvex_add_package(${name}): SOURCES are missing")
  endif()
  set(title ${name})
  if(P_TITLE)
    set(title ${P_TITLE})
  endif()
  set(entry ${name}_app)
  if(P_ENTRY)
    set(entry ${P_ENTRY})
  endif()
  set(extension kap)
  set(kind --stack 2048)
  if(P_PLUGIN)
    set(extension kal)
    set(kind --plugin)
  elseif(P_STACK)
    set(kind --stack ${P_STACK})
  endif()
  set(api ${KORVEX_API_VERSION})
  if(P_API)
    set(api ${P_API})
  endif()
  set(target ${KORVEX_HARDWARE_TARGET})
  if(P_TARGET)
    set(target ${P_TARGET})
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR})
  if(P_OUTPUT_DIR)
    set(out_dir ${P_OUTPUT_DIR})
  endif()

  add_library(${name}_objects OBJECT ${P_SOURCES})
  # The package's own flags only: nothing of an enclosing project's (sanitizers, warnings as set).
  set_target_properties(${name}_objects PROPERTIES COMPILE_OPTIONS
    "$<$<COMPILE_LANGUAGE:C>:${KORVEX_PACKAGE_C_FLAGS}>;$<$<COMPILE_LANGUAGE:CXX>:${KORVEX_PACKAGE_CXX_FLAGS}>"
    POSITION_INDEPENDENT_CODE OFF INTERPROCEDURAL_OPTIMIZATION OFF)
  target_include_directories(${name}_objects PRIVATE ${KORVEX_SDK_DIR}/include ${KORVEX_ROOT})

  set(pack_args --name ${title} --entry ${entry} ${kind} --api ${api} --target ${target})
  set(depends ${KORVEX_SDK_DIR}/kap_x86_64.ld ${KORVEX_ROOT}/tools/kappack/kappack.py)
  if(P_ICON)
    get_filename_component(icon ${P_ICON} ABSOLUTE)
    list(APPEND pack_args --icon ${icon})
    list(APPEND depends ${icon})
  endif()
  if(P_ASSETS)
    get_filename_component(assets ${P_ASSETS} ABSOLUTE)
    file(GLOB_RECURSE asset_files CONFIGURE_DEPENDS ${assets}/*)
    list(APPEND pack_args --assets ${assets})
    list(APPEND depends ${asset_files})
  endif()
  set(merged ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  set(package ${out_dir}/${name}.${extension})
  add_custom_command(OUTPUT ${package}
    COMMAND ${KORVEX_LD} -r --force-group-allocation -T ${KORVEX_SDK_DIR}/kap_x86_64.ld -o ${merged}
      $<TARGET_OBJECTS:${name}_objects>
    COMMAND ${KORVEX_OBJCOPY} --strip-debug --remove-section=.comment ${merged}
    COMMAND ${Python3_EXECUTABLE} ${KORVEX_ROOT}/tools/kappack/kappack.py ${merged} ${package} ${pack_args}
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects> ${depends}
    COMMENT "Packing ${name}.${extension}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${package})
  set_target_properties(${name} PROPERTIES KORVEX_PACKAGE ${package})
endfunction()
