# What every shipped file carries besides its code: a version resource built from the project's
# one version (project() in CMakeLists.txt), and a PE time stamp taken from the commit, so that
# two builds of one commit are byte-identical.

set(KOVA_PRODUCT_NAME "KOVA client components")
set(KOVA_COPYRIGHT "Copyright (C) 2026 KOVA client components team")
# Language and code page of the version strings: U.S. English, Unicode (1200). The string
# block's key and the "Translation" value are both made from these two.
set(KOVA_RC_LANGUAGE_HEX 0409)
set(KOVA_RC_CODEPAGE_HEX 04B0)

# Each shipped file by target: its file name and what it is, in a few words (FileDescription).
set(KOVA_FILE_NAME_kova_websocket kova_websocket.dll)
set(KOVA_DESCRIPTION_kova_websocket "KOVA WebSocket service plug-in")
set(KOVA_FILE_NAME_tvr6142_q8207_gm tvr6142_q8207_gm.dll)
set(KOVA_DESCRIPTION_tvr6142_q8207_gm "KOVA SKF interface shim")
set(KOVA_FILE_NAME_KOVAWsSvrMonitor KOVAWsSvrMonitor.exe)
set(KOVA_DESCRIPTION_KOVAWsSvrMonitor "KOVA WebSocket service monitor")
# Not a file of dist/ of its own: the package carries it.
set(KOVA_FILE_NAME_kova_setup_actions kova_setup_actions.dll)
set(KOVA_DESCRIPTION_kova_setup_actions "KOVA package set-up actions")
set(KOVA_RELEASE_TARGETS kova_websocket tvr6142_q8207_gm KOVAWsSvrMonitor)

# The PE time stamp: SOURCE_DATE_EPOCH when the caller gives one, else the time of the commit
# this tree is, else a fixed value (a tree outside git, such as an exported archive).
set(KOVA_FALLBACK_EPOCH 1767225600)  # 2026-01-01 00:00:00 UTC
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(KOVA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(KOVA_SOURCE_DATE_EPOCH ${KOVA_FALLBACK_EPOCH})
  # Only this tree's own repository counts, not one that happens to contain it.
  execute_process(COMMAND git rev-parse --show-toplevel WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_rc ERROR_QUIET)
  if(git_rc EQUAL 0 AND git_top STREQUAL CMAKE_SOURCE_DIR)
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE git_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_rc ERROR_QUIET)
    if(git_rc EQUAL 0 AND git_time MATCHES "^[0-9]+$")
      set(KOVA_SOURCE_DATE_EPOCH ${git_time})
    endif()
  endif()
endif()
if(NOT KOVA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" OR KOVA_SOURCE_DATE_EPOCH GREATER 4294967295)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '${KOVA_SOURCE_DATE_EPOCH}' is no 32-bit count of seconds")
endif()
# Written only when it changes: the shipped files are relinked when the commit changes.
set(KOVA_EPOCH_FILE "${CMAKE_BINARY_DIR}/source-date-epoch.txt")
file(WRITE "${KOVA_EPOCH_FILE}.tmp" "${KOVA_SOURCE_DATE_EPOCH}\n")
file(COPY_FILE "${KOVA_EPOCH_FILE}.tmp" "${KOVA_EPOCH_FILE}" ONLY_IF_DIFFERENT)

# The version, for build.sh's package (cmake/build-msi.sh).
file(WRITE "${CMAKE_BINARY_DIR}/project-version.txt.tmp" "${PROJECT_VERSION}\n")
file(COPY_FILE "${CMAKE_BINARY_DIR}/project-version.txt.tmp" "${CMAKE_BINARY_DIR}/project-version.txt"
  ONLY_IF_DIFFERENT)

# kova_release_target(target): gives a shipped file its version resource and its PE time stamp.
function(kova_release_target target)
  set(KOVA_RC_FILE_NAME "${KOVA_FILE_NAME_${target}}")
  set(KOVA_RC_FILE_DESCRIPTION "${KOVA_DESCRIPTION_${target}}")
  if(NOT KOVA_RC_FILE_NAME OR NOT KOVA_RC_FILE_DESCRIPTION)
    message(FATAL_ERROR "${target} is not listed in cmake/release.cmake")
  endif()
  # The resource names the file the target really writes.
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(KOVA_RC_FILE_TYPE VFT_DLL)
    set(actual "${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX}")
  elseif(type STREQUAL "EXECUTABLE")
    set(KOVA_RC_FILE_TYPE VFT_APP)
    set(actual "${output_name}${CMAKE_EXECUTABLE_SUFFIX}")
  else()
    message(FATAL_ERROR "${target}: a version resource belongs to a DLL or a program, not ${type}")
  endif()
  if(NOT actual STREQUAL KOVA_RC_FILE_NAME)
    message(FATAL_ERROR "${target} writes ${actual}, cmake/release.cmake says ${KOVA_RC_FILE_NAME}")
  endif()
  set(KOVA_RC_VERSION_NUMERIC
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  math(EXPR KOVA_RC_PRIMARY_LANGUAGE "0x${KOVA_RC_LANGUAGE_HEX} & 0x3ff" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR KOVA_RC_SUB_LANGUAGE "0x${KOVA_RC_LANGUAGE_HEX} >> 10" OUTPUT_FORMAT HEXADECIMAL)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  # ld (Debian's binutils for mingw) takes the PE time stamp of the header and the export
  # directory from SOURCE_DATE_EPOCH; without it, the time of the link goes in.
  set_target_properties(${target} PROPERTIES
    CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;SOURCE_DATE_EPOCH=${KOVA_SOURCE_DATE_EPOCH}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${KOVA_EPOCH_FILE}")
endfunction()
