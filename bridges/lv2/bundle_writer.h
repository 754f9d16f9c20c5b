// Writing an LV2 bundle for a deliverable: the folder holds manifest.ttl
// (the plug-in's URI, its binary and its description file), <stem>.ttl
// (name, about text, version, features, and the ports of port_layout.h),
// bridge.conf (the deliverable's file and the port count, read by the
// bridge), the bridge binary and the deliverable itself.
// Used by `se_host lv2` and through it by the build; not by the bridge.
#pragma once

#include <string>
#include <vector>

#include "host/instance.h"

namespace selv2 {

struct BundleSource {
    std::string deliverable_path;  // the module's shared object
    std::string bridge_path;       // se_lv2_bridge.so
    std::string module_name;       // the module's display name
    std::string unique_id;         // as the module describes it: finds its pin-meaning table
    std::string about;             // its about text (may be empty)
    std::vector<sehost::PinDescription> pins;
    std::string version;           // the project's version, "1.2.3"
};

// The plug-in's description and the manifest, as written into the bundle.
std::string PluginTurtle(const BundleSource& source);
std::string ManifestTurtle(const BundleSource& source);

// Creates `folder` if needed and writes the bundle into it, replacing the
// files it writes. False with one line in `error`.
bool WriteBundle(const BundleSource& source, const std::string& folder, std::string* error);

}  // namespace selv2
