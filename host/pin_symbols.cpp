/*
 * Turns pin names into port symbols that are unique within one module: each name is normalised,
 * then numbered against the symbols of the pins before it, so pin order affects the result.
 */
#include "host/pin_symbols.h"

#include <algorithm>
#include <cctype>

namespace sehost {

bool HasPort(const PinDescription& pin) {
    return pin.IsStream() || pin.data_type == PinDataType::List || pin.data_type == PinDataType::Bool ||
           pin.data_type == PinDataType::Int;
}

std::string MakeSymbol(const std::string& name, const std::vector<std::string>& taken) {
    std::string symbol;
    bool gap = false;
    for (char c : name) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !symbol.empty()) symbol += '_';
            gap = false;
            symbol += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            // The '_' waits for a following letter or digit, so "Cut (Hz)" gives cut_hz.
            gap = true;
        }
    }
    if (symbol.empty()) symbol = "pin";
    if (std::isdigit(static_cast<unsigned char>(symbol[0]))) symbol = "_" + symbol;
    const auto used = [&](const std::string& s) { return std::find(taken.begin(), taken.end(), s) != taken.end(); };
    if (!used(symbol)) return symbol;
    // Candidates are checked too: "Cut", "Cut 2", "Cut" give cut, cut_2, cut_3.
    for (int n = 2;; ++n) {
        const std::string candidate = symbol + "_" + std::to_string(n);
        if (!used(candidate)) return candidate;
    }
}

std::vector<std::string> PinSymbols(const std::vector<PinDescription>& pins) {
    std::vector<std::string> symbols, taken;
    for (const PinDescription& pin : pins) {
        if (!HasPort(pin)) {
            // The empty entry keeps symbols[i] matched to pins[i].
            symbols.emplace_back();
            continue;
        }
        symbols.push_back(MakeSymbol(pin.name, taken));
        taken.push_back(symbols.back());
    }
    return symbols;
}

}  // namespace sehost
