// The page's own files, served from the program (no outside assets): the HTML, its style
// and its script. Constants; any thread.
#pragma once

extern const char* const PA_INDEX_HTML;
extern const char* const PA_STYLE_CSS;
extern const char* const PA_SCRIPT_JS;
// How often the script asks for /live.json, in milliseconds.
constexpr int PA_POLL_MS = 750;
