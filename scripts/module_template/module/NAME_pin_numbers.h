// @TITLE@'s name, unique id and pin numbers: the one place that the module,
// its tests and its pin table take them from. Standard library only.
#pragma once

#include <cstdint>

namespace @NAME@ {

// As DescribeModule reports them. The host stores patches by the unique id,
// so never change it.
inline constexpr char kModuleName[] = "@TITLE@";
inline constexpr char kUniqueId[] = "se_modules @TITLE@";

// The pins, in the order DescribePin reports them.
enum Pin : std::int32_t {
    kInputPin = 0,  // "Input": the audio
    kLevelPin,      // "Level": 0 V silent to 10 V unity
    kOutputPin,     // "Output"
    kPinCount
};

}  // namespace @NAME@
