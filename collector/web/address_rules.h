// CAddressRules: which readers may see the day page, by their IPv4 address: loopback
// (127.0.0.0/8) always, and the networks of a PAGE_ALLOW list. Parse belongs to one
// thread; once parsed, Allows may be called from any number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/byte_string.h"

class CAddressRules {
  public:
    // The most networks one list may name.
    static constexpr size_t AR_MAX_NETWORKS = 64;

    // Takes list ("192.168.10.0/24,10.0.0.7": addresses or networks a.b.c.d/bits, 0 to 32
    // bits, separated by commas, blanks around each ignored; empty: loopback only),
    // replacing any earlier one. 1 when every entry is one; 0 with failure naming the first
    // entry that is not (the rules are then loopback only).
    int Parse(const char* list, CByteString& failure);
    // 1 when address (dotted IPv4 text; an IPv4-mapped IPv6 text "::ffff:a.b.c.d" too) is
    // loopback or in one of the networks; 0 for anything else, a text that is no address
    // included.
    int Allows(const char* address) const;

  private:
    struct SNetwork {
        uint32_t address;  // host order, masked
        uint32_t mask;
    };
    std::vector<SNetwork> networks_;
};

// 1 with *address (host order) when text is four dotted decimal numbers of 0 to 255.
int ParseDottedAddress(const char* text, size_t length, uint32_t* address);
