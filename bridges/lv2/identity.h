// Names a bundle and the bridge agree on. The bundle writer puts them into
// the files it writes; the bridge reads them back at load time.
#pragma once

#include <string>

namespace selv2 {

// The bridge's file inside every bundle (the same binary in each).
constexpr const char* kBridgeFile = "se_lv2_bridge.so";
// A one-line text beside it: "deliverable FILE", the module's file in the
// bundle. The bridge finds it through its own location.
constexpr const char* kConfigFile = "bridge.conf";

// The plug-in's URI, stable for a deliverable: it depends on the
// deliverable's file name alone ("se_sieve" -> urn:se-modules:lv2:se_sieve).
inline std::string PluginUri(const std::string& deliverable_stem) {
    return "urn:se-modules:lv2:" + deliverable_stem;
}

// The file name without folder and ending ("/a/b/se_sieve.so" -> "se_sieve").
inline std::string FileStem(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

}  // namespace selv2
