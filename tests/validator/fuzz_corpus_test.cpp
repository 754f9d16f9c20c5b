// The fuzzers' seed corpus, and every input once found to crash (kept in
// fuzz/corpus), replayed through every deliverable in the build: the
// request scripts must run to their end.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/request_script.h"
#include "generated/deliverables.h"
#include "host/library.h"
#include "tests/support/float_compare.h"

namespace {

struct CorpusFile {
    const char* name;
    const unsigned char* data;
    size_t size;
};

// kCorpus: the files of fuzz/corpus, read into the program when it was configured.
#include "fuzz_corpus.inc"

TEST(FuzzCorpusTest, EveryInputRunsThroughEveryDeliverable) {
    int loaded = 0;
    for (const char* name : setest::kDeliverables) {
        const std::string path = setest::DeliverablePath(name);
        if (!std::ifstream(path.c_str()).good()) continue;  // not part of this build
        std::string error;
        auto library = sehost::Library::Open(path, &error);
        ASSERT_TRUE(library) << error;
        ++loaded;
        for (const CorpusFile& file : kCorpus) {
            SCOPED_TRACE(std::string(name) + " " + file.name);
            sefuzz::RunRequestScript(library->factory(), file.data, file.size);
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(sizeof kCorpus / sizeof kCorpus[0], 0u);
}

}  // namespace
