// libFuzzer target for the record cutting: any bytes in, eight items out, with the
// positions' rules held: nothing for 2 bytes or fewer; otherwise item1 is five bytes with
// the colon in the middle, items 2-7 have their fixed lengths, and the items hold the
// record text (padded when short) exactly, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collector/core/connections/record_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    SRecordItems items;
    const int cut = CutRecord(bytes, static_cast<uint32_t>(size), items);
    if (size <= WF_LINE_END_LENGTH) {
        if (cut != 0) {
            std::abort();
        }
        for (const CByteString& item : items.item) {
            if (item.Length() != 0) {
                std::abort();
            }
        }
        return 0;
    }
    if (cut != 1) {
        std::abort();
    }
    std::string record(bytes, size - WF_LINE_END_LENGTH);
    if (record.size() < WF_SHORT_RECORD) {
        record.insert(0, WF_PAD_LENGTH, WF_PAD_BYTE);
    }
    const CByteString& first = items.item[0];
    if (first.Length() != 5 || first.Data()[2] != WF_ITEM1_SEPARATOR) {
        std::abort();
    }
    std::string joined(first.Data(), 2);
    joined.append(first.Data() + 3, 2);
    for (uint32_t i = 1; i < WF_ITEM_COUNT; ++i) {
        const CByteString& item = items.item[i];
        if (i < WF_ITEM_COUNT - 1 && item.Length() != WF_ITEM_LENGTH[i]) {
            std::abort();
        }
        if (item.Length() == 0 || item.Data() == nullptr) {
            std::abort();
        }
        joined.append(item.Data(), item.Length());
    }
    if (joined != record) {
        std::abort();
    }
    return 0;
}
