// How se_host's options read in --help where CLI11's own wording misleads.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace setool {

// An option given once per value (--set A=1 --set B=2), shown in the help
// as "--set PIN=VALUE [--set ...]": CLI11's "--set PIN=VALUE ..." reads as
// one --set taking several values, which it does not.
inline CLI::Option* Repeatable(CLI::Option* option) {
    option->allow_extra_args(false);
    return option->option_text(option->get_type_name() + " [" + option->get_name() + " ...]");
}

}  // namespace setool
