// libFuzzer target for one deliverable (SE_FUZZ_DELIVERABLE, e.g. "se_hall"):
// each input is a request script (request_script.h) run against the
// deliverable found beside this program, loaded as the host loads it.
//   fuzz_se_hall -max_total_time=30 CORPUS_DIR fuzz/corpus   (fuzz)
//   fuzz_se_hall crash-1234abcd                               (reproduce one input)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/request_script.h"
#include "host/library.h"

#ifndef SE_FUZZ_DELIVERABLE
#error "SE_FUZZ_DELIVERABLE must name the deliverable"
#endif

namespace {

std::unique_ptr<sehost::Library> g_library;

std::string Beside(const char* program, const std::string& file) {
    const std::string path = program;
    const size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + file;
}

}  // namespace

// libFuzzer links the C++ runtime ahead of the sanitizer's shared runtime;
// the sanitizer's replacement allocator is still the one every library
// calls, so its check of the loading order is not needed.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string file = std::string(SE_FUZZ_DELIVERABLE) + sehost::DeliverableSuffix();
    const char* override_path = std::getenv("SE_FUZZ_MODULE");
    const std::string path = override_path ? override_path : Beside(*argc > 0 ? (*argv)[0] : ".", file);
    std::string error;
    g_library = sehost::Library::Open(path, &error);
    if (!g_library) {
        std::fprintf(stderr, "fuzz: cannot load %s: %s\n", path.c_str(), error.c_str());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sefuzz::RunRequestScript(g_library->factory(), data, size);
    return 0;
}
