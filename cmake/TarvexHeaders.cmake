# tarvex_expose_headers(target scope folder...): target's include root in the build tree,
# given in scope (PUBLIC, PRIVATE or INTERFACE), holding only the headers of each folder
# (a path from the source root; the folder's own *.h, not its subfolders), each a link to
# its source. `#include "foundation/x.h"` keeps its form, and a library names only what it
# exposes: a PUBLIC root is the library's public headers, a PRIVATE one its own port
# folders, and nothing reaches a folder no root of its own or of a linked library holds.
function(tarvex_expose_headers target scope)
  string(TOLOWER ${scope} _scope)
  set(_root ${CMAKE_BINARY_DIR}/include/${target}/${_scope})
  file(REMOVE_RECURSE ${_root})
  foreach(folder ${ARGN})
    file(GLOB _headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    file(MAKE_DIRECTORY ${_root}/${folder})
    foreach(header ${_headers})
      get_filename_component(_name ${header} NAME)
      file(CREATE_LINK ${header} ${_root}/${folder}/${_name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${_root})
endfunction()
