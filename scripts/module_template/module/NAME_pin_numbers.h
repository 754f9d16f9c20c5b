// @TITLE@'s pin numbers, in the order DescribePin reports them: the one list
// that the module, its tests and its pin table use. Standard library only.
#pragma once

#include <cstdint>

namespace @NAME@ {

enum Pin : std::int32_t {
    kInputPin = 0,  // "Input": the audio
    kLevelPin,      // "Level": 0 V silent to 10 V unity
    kOutputPin,     // "Output"
    kPinCount
};

}  // namespace @NAME@
