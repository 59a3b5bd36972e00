// The parameter file reader; whatever it accepts must write and read back
// as the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/core/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto params = ostrel::Params::deserialize(text);
    if (!params) return 0;
    for (const auto form : {ostrel::json::Form::Pretty, ostrel::json::Form::Compact}) {
        const auto again = ostrel::Params::deserialize(params->serialize(form));
        if (!again || !(*again == *params)) __builtin_trap();
    }
    return 0;
}
