# Install rules for every program, included at the end of the top-level CMakeLists.txt so
# that every target exists. Each program keeps its settings and data beside its
# executable, so each gets a folder of its own under /opt/tarvex, with links in /usr/bin:
#   /opt/tarvex/collector/  collector, collector-service, tarvex-export (+ settings/, Tarvex_Data/)
#   /opt/tarvex/terminal/   terminal, scanner-sim (+ settings/)
#   /opt/tarvex/tools/      loadgen
# Destinations are relative to the prefix, which defaults to "/" here: `cmake --install`
# lays the tree out on this machine, `--prefix DIR` (or DESTDIR) stages it under DIR.
include_guard(GLOBAL)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Root of the installed tree (/opt/tarvex, /usr/bin)"
      FORCE)
endif()

set(TARVEX_INSTALL_ROOT opt/tarvex)
set(_tarvex_links ${CMAKE_BINARY_DIR}/packaging/links)
file(MAKE_DIRECTORY ${_tarvex_links})

# Installs target into folder (below opt/tarvex) with the link usr/bin/<link> to it.
# A program this build does not make is left out.
function(tarvex_install_program target folder link)
  if(NOT TARGET ${target})
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${TARVEX_INSTALL_ROOT}/${folder})
  # A relative link works in the real tree and in any staged copy of it.
  file(CREATE_LINK ../../${TARVEX_INSTALL_ROOT}/${folder}/${target} ${_tarvex_links}/${link}
       SYMBOLIC)
  install(FILES ${_tarvex_links}/${link} DESTINATION usr/bin)
endfunction()

tarvex_install_program(collector collector tarvex-collector)
tarvex_install_program(collector-service collector tarvex-collector-service)
tarvex_install_program(tarvex-export collector tarvex-export)
tarvex_install_program(terminal terminal tarvex-terminal)
tarvex_install_program(scanner-sim terminal tarvex-scanner-sim)
tarvex_install_program(loadgen tools tarvex-loadgen)

set(_tarvex_packaging ${CMAKE_SOURCE_DIR}/packaging)
install(PROGRAMS ${_tarvex_packaging}/prepare-folders DESTINATION ${TARVEX_INSTALL_ROOT})

# Menu entries and icons: the pictures are the programs' own, used where they lie.
if(TARGET collector)
  install(FILES ${_tarvex_packaging}/tarvex-collector.desktop DESTINATION usr/share/applications)
  set(_icons ${CMAKE_SOURCE_DIR}/collector/qt/icons)
  foreach(size 16 32 48)
    if(EXISTS ${_icons}/collector_${size}.png)
      install(FILES ${_icons}/collector_${size}.png
              DESTINATION usr/share/icons/hicolor/${size}x${size}/apps
              RENAME tarvex-collector.png)
    endif()
  endforeach()
  if(EXISTS ${_icons}/collector.svg)
    install(FILES ${_icons}/collector.svg DESTINATION usr/share/icons/hicolor/scalable/apps
            RENAME tarvex-collector.svg)
  endif()
endif()
if(TARGET terminal)
  install(FILES ${_tarvex_packaging}/tarvex-terminal.desktop DESTINATION usr/share/applications)
  if(EXISTS ${CMAKE_SOURCE_DIR}/terminal/qt/terminal_icon.xpm)
    install(FILES ${CMAKE_SOURCE_DIR}/terminal/qt/terminal_icon.xpm DESTINATION usr/share/pixmaps
            RENAME tarvex-terminal.xpm)
  endif()
endif()
if(TARGET collector-service)
  install(FILES ${_tarvex_packaging}/tarvex-collector.service DESTINATION lib/systemd/system)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/README.md)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION usr/share/doc/tarvex)
  # The README's links lead into docs/, so the documents go beside it.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION usr/share/doc/tarvex/docs
          FILES_MATCHING PATTERN "*.md")
endif()

# Installed on this machine itself (not staged, not packaged: the package's postinst does
# the same): make the group, the service user and the writable folders.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/" AND "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_uid STREQUAL "0")
      execute_process(COMMAND /opt/tarvex/prepare-folders /opt/tarvex RESULT_VARIABLE _result)
      if(NOT _result EQUAL 0)
        message(WARNING "/opt/tarvex/prepare-folders failed (${_result})")
      endif()
    else()
      message(STATUS "Not root: run 'sudo /opt/tarvex/prepare-folders' to make the group "
                     "tarvex and the writable folders")
    endif()
  endif()
]])

include(${CMAKE_CURRENT_LIST_DIR}/TarvexPackage.cmake)
