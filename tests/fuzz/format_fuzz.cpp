// Fuzzes FormatText and FormatTyped: any format bytes with any arguments built from the
// input. The format is copied into a block of exactly its size plus the terminator, so a
// read past the format's end is caught by AddressSanitizer.
//
// Input: a control byte (bits 0-3 the argument count, bit 4 the null argument list, bit 5
// the first argument pointing into out's own text), then per argument a kind byte and its
// bytes (4 for a number, a length byte and that many bytes for a text), then the format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/format.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class CInput {
  public:
    CInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w = (w << 8) | Byte();
        }
        return w;
    }
    const uint8_t* Rest() const { return data_ + pos_; }
    size_t RestSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Arguments and the texts they point at, which live as long as the set.
struct CArgSet {
    std::vector<CFormatArg> args;
    std::vector<std::string> texts;
    std::vector<std::u16string> texts16;
    std::vector<std::wstring> wideTexts;
};

void ReadArgs(CInput& in, size_t count, CArgSet& set) {
    set.texts.reserve(count);  // the arguments point into these: no reallocation
    set.texts16.reserve(count);
    set.wideTexts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t kind = in.Byte() % 7;
        if (kind <= 2) {
            const uint32_t w = in.Word();
            if (kind == 0) {
                set.args.emplace_back(static_cast<int>(w));
            } else if (kind == 1) {
                set.args.emplace_back(w);
            } else {
                set.args.emplace_back(static_cast<char>(w));
            }
            continue;
        }
        if (kind == 6) {
            set.args.emplace_back(nullptr);
            continue;
        }
        const size_t length = in.Byte() % 80;  // beyond the widest "%64Xs"
        if (kind == 3) {
            std::string& t = set.texts.emplace_back();
            for (size_t j = 0; j < length; ++j) {
                t.push_back(static_cast<char>(in.Byte()));
            }
            set.args.emplace_back(t.c_str());
        } else if (kind == 4) {
            std::u16string& t = set.texts16.emplace_back();
            for (size_t j = 0; j < length; ++j) {
                t.push_back(static_cast<char16_t>((in.Byte() << 8) | in.Byte()));
            }
            set.args.emplace_back(t.c_str());
        } else {
            std::wstring& t = set.wideTexts.emplace_back();
            for (size_t j = 0; j < length; ++j) {
                t.push_back(static_cast<wchar_t>((in.Byte() << 8) | in.Byte()));
            }
            set.args.emplace_back(t.c_str());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CInput in(data, size);
    const uint8_t control = in.Byte();
    CArgSet set;
    ReadArgs(in, control & 0x0F, set);
    const bool nullList = (control & 0x10) != 0;
    const bool alias = (control & 0x20) != 0;

    std::vector<char> format(in.Rest(), in.Rest() + in.RestSize());
    format.push_back(0);
    format.shrink_to_fit();

    const CFormatArg* args = nullList ? nullptr : set.args.data();
    if (args == nullptr && !nullList) {
        static const CFormatArg kNone;  // an empty list that is not the null one
        args = &kNone;
    }
    const size_t count = set.args.size();

    CByteString text("stale");
    const int textResult = FormatTextArgs(text, format.data(), args, count);
    Check(textResult == (text.Length() > 0 ? 1 : 0));
    Check(TextLength(text.Text()) == text.Length());  // cut at the first zero byte
    Check(!nullList || text.Length() == 0);

    CByteString typed("stale");
    const int typedResult = FormatTypedArgs(typed, format.data(), args, count);
    Check(typedResult >= 0 && static_cast<uint32_t>(typedResult) == typed.Length());
    Check(!nullList || typed.Length() == 0);

    // The same call with the first argument pointing into out itself gives the same result.
    if (alias && !nullList && count > 0) {
        const std::string own = "own text %d";
        std::vector<CFormatArg> aliased(set.args);
        aliased[0] = CFormatArg(own.c_str());
        CByteString expectText;
        FormatTextArgs(expectText, format.data(), aliased.data(), count);
        CByteString expectTyped;
        FormatTypedArgs(expectTyped, format.data(), aliased.data(), count);

        CByteString out(own.c_str());
        aliased[0] = CFormatArg(out.Text());
        FormatTextArgs(out, format.data(), aliased.data(), count);
        Check(out == expectText);
        CByteString outTyped(own.c_str());
        aliased[0] = CFormatArg(outTyped.Text());
        FormatTypedArgs(outTyped, format.data(), aliased.data(), count);
        Check(outTyped == expectTyped);
    }
    return 0;
}
