# Compile options shared by every target of the project, as an interface library so that
# nothing is set globally: each target links tarvex_options.
add_library(tarvex_options INTERFACE)
target_compile_options(tarvex_options INTERFACE -Wall -Wextra)

if(TARVEX_SANITIZE)
  string(REPLACE ";" "," _tarvex_san "${TARVEX_SANITIZE}")
  target_compile_options(tarvex_options INTERFACE -fsanitize=${_tarvex_san} -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=all)
  target_link_options(tarvex_options INTERFACE -fsanitize=${_tarvex_san})
endif()
