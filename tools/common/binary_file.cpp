#include "tools/common/binary_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace setool {
namespace {

uint32_t ReadLe(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

BinaryKind InspectBinary(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return BinaryKind::Missing;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return BinaryKind::Unreadable;
    unsigned char head[64] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    BinaryKind kind = BinaryKind::Other;
    if (got >= 5 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        kind = head[4] == 1 ? BinaryKind::Elf32 : head[4] == 2 ? BinaryKind::Elf64 : BinaryKind::Other;
    } else if (got >= 0x40 && head[0] == 'M' && head[1] == 'Z') {
        const uint32_t pe_at = ReadLe(head + 0x3c, 4);
        unsigned char pe[6] = {};
        if (std::fseek(file, static_cast<long>(pe_at), SEEK_SET) == 0 && std::fread(pe, 1, sizeof pe, file) == sizeof pe &&
            std::memcmp(pe, "PE\0\0", 4) == 0) {
            const uint32_t machine = ReadLe(pe + 4, 2);
            kind = (machine == 0x8664 || machine == 0xaa64) ? BinaryKind::Pe64 : BinaryKind::Pe32;
        }
    }
    std::fclose(file);
    return kind;
}

}  // namespace setool
