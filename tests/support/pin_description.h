// An input pin's description as a module gives it, for tests of the code
// that reads descriptions (defaults, typed values) without loading a module.
#pragma once

#include <cstdint>

#include "host/patch.h"

namespace setest {

inline sehost::PinDescription Pin(int32_t type, const char* name, const char* default_text = nullptr,
                           const char* extra = nullptr) {
    sehost::PinDescription pin;
    pin.direction = PinDirection::In;
    pin.data_type = type;
    pin.name = name;
    pin.has_name = true;
    if (default_text) {
        pin.default_value = default_text;
        pin.has_default = true;
    }
    if (extra) {
        pin.extra = extra;
        pin.has_extra = true;
    }
    return pin;
}

}  // namespace setest
