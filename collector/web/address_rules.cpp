/*
 * Turns a list of allowed networks into address and mask pairs and tests a reader's address
 * against them. Both the list's entries and the readers' addresses go through the same strict
 * dotted parser. Parsing gathers pairs in a local vector and stores them only once the whole list
 * is good, so a refused list leaves no networks behind.
 */
#include "collector/web/address_rules.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kLoopback = 0x7F000000u;  // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000u;
constexpr const char* kMappedPrefix = "::ffff:";

uint32_t MaskOf(int bits) {
    // Shifting a 32-bit value by 32 is undefined, so /0 is handled apart; 24 bits give 0xFFFFFF00.
    return bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

int ParseDottedAddress(const char* text, size_t length, uint32_t* address) {
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        int digits = 0;
        uint32_t part = 0;
        // Three digits at most keep part from overflowing; a fourth then fails the dot or end
        // check. Leading zeros stay decimal: 010 is 10.
        while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            part = part * 10 + static_cast<uint32_t>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || part > 255) {
            return 0;
        }
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= length || text[i] != '.') {
                return 0;
            }
            ++i;
        }
    }
    if (i != length) {
        return 0;
    }
    *address = value;
    return 1;
}

int CAddressRules::Parse(const char* list, CByteString& failure) {
    networks_.clear();
    failure.Clear();
    const std::string all = list != nullptr ? list : "";
    size_t start = 0;
    std::vector<SNetwork> parsed;
    // An empty list makes one pass, and its empty entry is skipped, as is one between two commas.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        size_t first = start;
        size_t last = end;
        while (first < last && IsBlank(all[first])) {
            ++first;
        }
        while (last > first && IsBlank(all[last - 1])) {
            --last;
        }
        const std::string entry = all.substr(first, last - first);
        if (!entry.empty()) {
            const size_t slash = entry.find('/');
            const size_t addressLength = slash == std::string::npos ? entry.size() : slash;
            uint32_t address = 0;
            int bits = 32;
            int good = ParseDottedAddress(entry.data(), addressLength, &address);
            if (good && slash != std::string::npos) {
                const std::string count = entry.substr(slash + 1);
                // Two digits at most keep stoi from throwing; 99 passes here and fails the limit
                // of 32.
                good = !count.empty() && count.size() <= 2 &&
                       count.find_first_not_of("0123456789") == std::string::npos;
                bits = good ? std::stoi(count) : 0;
                good = good && bits <= 32;
            }
            if (!good || parsed.size() >= AR_MAX_NETWORKS) {
                failure.AppendText(good ? "more networks than the page takes, from \""
                                        : "not an address or network a.b.c.d/bits: \"");
                failure.AppendText(entry.c_str());
                failure.AppendText("\"");
                return 0;
            }
            parsed.push_back({address & MaskOf(bits), MaskOf(bits)});
        }
        start = end + 1;
    }
    networks_ = parsed;
    return 1;
}

int CAddressRules::Allows(const char* address) const {
    if (address == nullptr) {
        return 0;
    }
    const size_t prefix = std::strlen(kMappedPrefix);
    if (std::strncmp(address, kMappedPrefix, prefix) == 0) {
        address += prefix;
    }
    uint32_t value = 0;
    // Other IPv6 texts, ::1 included, fail here and are refused.
    if (!ParseDottedAddress(address, std::strlen(address), &value)) {
        return 0;
    }
    if ((value & kLoopbackMask) == kLoopback) {
        return 1;
    }
    for (const SNetwork& network : networks_) {
        // A /0 entry has mask and address 0, so it matches every IPv4 address.
        if ((value & network.mask) == network.address) {
            return 1;
        }
    }
    return 0;
}
