// The one check for a name that goes into statement text or an odbc.ini key as it is:
// ASCII letters, digits and '_' only, never empty. A pure function for any thread.
#pragma once

#include <string_view>

// 1 when name is one or more of A-Z, a-z, 0-9 and '_'; 0 otherwise.
inline int IsPlainName(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    for (const char c : name) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) {
            return 0;
        }
    }
    return 1;
}
