// The paths of the tree's own programs that a test or bench starts, as its build passes them
// (compile definitions such as TARVEX_LOADGEN="$<TARGET_FILE:loadgen>"); "" for a program its
// build does not name, so that the caller can say so. These are the host's (Linux) builds, also
// in the tests that run the Windows programs under Wine beside them.
#pragma once

#ifdef TARVEX_LOADGEN
inline constexpr const char* kLoadgen = TARVEX_LOADGEN;
#else
inline constexpr const char* kLoadgen = "";
#endif
#ifdef TARVEX_COLLECTOR_SERVICE
inline constexpr const char* kService = TARVEX_COLLECTOR_SERVICE;
#else
inline constexpr const char* kService = "";
#endif
#ifdef TARVEX_COLLECTOR_WINDOW
inline constexpr const char* kCollectorWindow = TARVEX_COLLECTOR_WINDOW;
#else
inline constexpr const char* kCollectorWindow = "";
#endif
#ifdef TARVEX_TERMINAL_WINDOW
inline constexpr const char* kTerminalWindow = TARVEX_TERMINAL_WINDOW;
#else
inline constexpr const char* kTerminalWindow = "";
#endif
#ifdef TARVEX_EXPORT
inline constexpr const char* kExport = TARVEX_EXPORT;
#else
inline constexpr const char* kExport = "";
#endif
#ifdef TARVEX_PG_SERVER_SCRIPT
inline constexpr const char* kPgServer = TARVEX_PG_SERVER_SCRIPT;
#else
inline constexpr const char* kPgServer = "";
#endif
