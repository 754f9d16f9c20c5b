/*
 * Sorts a file by its leading bytes and, for ELF and PE, follows its own header offsets to check
 * that what they describe fits in the file. CheckLoadableFile first settles existence and file
 * type, then uses InspectBinary's answer to pick CheckElf or CheckPe. Both read through FileBytes,
 * which turns a short read into false, and compare ranges with Within against the size taken from
 * stat. Nothing is mapped or executed, so a broken file costs only a failed read and a one-line
 * error.
 */
#include "tools/common/binary_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace setool {
namespace {

// Starts at the highest byte and shifts down, so the result does not depend on the host's byte
// order: bytes 64 86 with width 2 give 0x86, then 0x8664. The width must not exceed 4, the size of
// the result.
uint32_t ReadLe(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// An open file read at offsets; every read answers false when the bytes
// asked for are not all there.
class FileBytes {
public:
    // A failed open is kept as null, so callers must test ok() before Read, which uses the handle
    // unchecked. Copying is deleted because two owners would close the same handle twice.
    explicit FileBytes(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {}
    ~FileBytes() {
        if (m_file) std::fclose(m_file);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    bool ok() const { return m_file != nullptr; }

    bool Read(uint64_t offset, void* out, size_t n) {
        // Larger offsets would turn negative in the signed casts below. Seeking past the end is
        // not an error in itself; the short fread then gives false, and `out` may be partly
        // overwritten.
        if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#if defined(_WIN32)
        if (_fseeki64(m_file, static_cast<long long>(offset), SEEK_SET) != 0) return false;
#else
        if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
        return std::fread(out, 1, n, m_file) == n;
    }

private:
    FILE* m_file;
};

// Reads little- or big-endian fields out of a header.
struct Fields {
    // Borrowed, not owned: the buffer must outlive this object. At does no bounds check, so
    // callers must have read enough bytes first.
    const unsigned char* bytes;
    bool big_endian;
    uint64_t At(size_t offset, int width) const {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            // Picks the most significant byte first in either order. Little-endian bytes 34 00 at
            // offset 0 with width 2 are read as index 1, then 0, and give 0x0034.
            const unsigned char b = bytes[offset + (big_endian ? static_cast<size_t>(i) : static_cast<size_t>(width - 1 - i))];
            value = (value << 8) | b;
        }
        return value;
    }
};

// True when [offset, offset + size) lies within a file of `file_size` bytes.
bool Within(uint64_t offset, uint64_t size, uint64_t file_size) {
    // Subtracting, once the offset is known to fit, avoids `offset + size`, which could wrap round
    // for hostile values. With offset 90, size 20 and a 100-byte file, 20 exceeds the remaining 10
    // and the range is refused. An empty range at the very end passes.
    return offset <= file_size && size <= file_size - offset;
}

std::string Damaged(const std::string& path, const std::string& what, uint64_t end, uint64_t file_size) {
    return path + " is damaged or cut short: its " + what + " ends at byte " + std::to_string(end) +
           " but the file has " + std::to_string(file_size) + " bytes";
}

// Returns false in every case so that callers can return its result directly.
bool Unreadable(const std::string& path, std::string* error) {
    if (error) *error = "cannot read " + path;
    return false;
}

bool CheckElf(FileBytes& file, const std::string& path, uint64_t size, std::string* error) {
    unsigned char head[64] = {};
    if (!file.Read(0, head, 16)) return true;  // too short to be ELF: the loader says so
    // Byte 4 of the identification gives the class, 2 meaning 64-bit, and decides the header size
    // and every field offset below. Byte 5 gives the byte order, 2 meaning big-endian.
    const bool wide = head[4] == 2;
    const size_t header_size = wide ? 64 : 52;
    if (!file.Read(0, head, header_size)) {
        if (error) *error = Damaged(path, "ELF header", header_size, size);
        return false;
    }
    const Fields f{head, head[5] == 2};
    const uint64_t phoff = wide ? f.At(32, 8) : f.At(28, 4);
    const uint64_t shoff = wide ? f.At(40, 8) : f.At(32, 4);
    const uint64_t phentsize = f.At(wide ? 54 : 42, 2), phnum = f.At(wide ? 56 : 44, 2);
    const uint64_t shentsize = f.At(wide ? 58 : 46, 2), shnum = f.At(wide ? 60 : 48, 2);
    // The smallest entry that still holds the fields read below. It is tested before the loops,
    // because the entry buffers take their size from the file and At would read past a smaller
    // one.
    const size_t ph_need = wide ? 56 : 32, sh_need = wide ? 64 : 40;

    if (phnum > 0) {
        // Both factors are 16-bit fields, so their product cannot overflow 64 bits.
        if (phentsize < ph_need || !Within(phoff, phentsize * phnum, size)) {
            if (error) *error = Damaged(path, "program header table", phoff + phentsize * phnum, size);
            return false;
        }
        std::vector<unsigned char> ph(static_cast<size_t>(phentsize));
        for (uint64_t i = 0; i < phnum; ++i) {
            if (!file.Read(phoff + i * phentsize, ph.data(), ph.size())) return Unreadable(path, error);
            const Fields p{ph.data(), f.big_endian};
            const uint64_t offset = wide ? p.At(8, 8) : p.At(4, 4);
            const uint64_t filesz = wide ? p.At(32, 8) : p.At(16, 4);
            if (!Within(offset, filesz, size)) {
                if (error) *error = Damaged(path, "segment " + std::to_string(i), offset + filesz, size);
                return false;
            }
        }
    }
    // A zero offset means that the file has no section header table, as in a stripped library, and
    // is no damage.
    if (shoff != 0 && shnum > 0) {
        if (shentsize < sh_need || !Within(shoff, shentsize * shnum, size)) {
            if (error) *error = Damaged(path, "section header table", shoff + shentsize * shnum, size);
            return false;
        }
        std::vector<unsigned char> sh(static_cast<size_t>(shentsize));
        for (uint64_t i = 0; i < shnum; ++i) {
            if (!file.Read(shoff + i * shentsize, sh.data(), sh.size())) return Unreadable(path, error);
            const Fields s{sh.data(), f.big_endian};
            const uint64_t type = s.At(4, 4);
            const uint64_t offset = wide ? s.At(24, 8) : s.At(16, 4);
            const uint64_t length = wide ? s.At(32, 8) : s.At(20, 4);
            const uint64_t kNoBits = 8;  // a section that takes no room in the file (.bss)
            if (type != kNoBits && !Within(offset, length, size)) {
                if (error) *error = Damaged(path, "section " + std::to_string(i), offset + length, size);
                return false;
            }
        }
    }
    return true;
}

bool CheckPe(FileBytes& file, const std::string& path, uint64_t size, std::string* error) {
    unsigned char dos[64] = {};
    if (!file.Read(0, dos, sizeof dos)) return true;  // too short to be PE: the loader says so
    // The DOS header stores the position of the PE signature at 0x3c; everything after is found
    // from there.
    const uint64_t pe_at = ReadLe(dos + 0x3c, 4);
    unsigned char coff[24] = {};
    if (!file.Read(pe_at, coff, sizeof coff)) {
        if (error) *error = Damaged(path, "PE header", pe_at + sizeof coff, size);
        return false;
    }
    if (std::memcmp(coff, "PE\0\0", 4) != 0) return true;  // an MS-DOS program: not ours to judge
    // The buffer starts with the 4-byte signature, so COFF header offsets 2 and 16 become 6 and
    // 20.
    const uint64_t sections = ReadLe(coff + 6, 2);
    const uint64_t optional_size = ReadLe(coff + 20, 2);
    // The section table follows the optional header. With the signature at 128, an optional header
    // of 240 bytes and 3 sections, it starts at 392 and ends at 512.
    const uint64_t table = pe_at + sizeof coff + optional_size;
    if (!Within(table, sections * 40, size)) {
        if (error) *error = Damaged(path, "section table", table + sections * 40, size);
        return false;
    }
    for (uint64_t i = 0; i < sections; ++i) {
        unsigned char section[40];
        if (!file.Read(table + i * 40, section, sizeof section)) return Unreadable(path, error);
        const uint64_t raw_size = ReadLe(section + 16, 4), raw_at = ReadLe(section + 20, 4);
        // A section without raw data takes no room in the file, so its position is not examined.
        if (raw_size > 0 && !Within(raw_at, raw_size, size)) {
            if (error) *error = Damaged(path, "section " + std::to_string(i), raw_at + raw_size, size);
            return false;
        }
    }
    return true;
}

}  // namespace

BinaryKind InspectBinary(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return BinaryKind::Missing;
    FileBytes file(path);
    if (!file.ok()) return BinaryKind::Unreadable;
    unsigned char head[64] = {};
    // Five bytes are needed because the fifth, the class, tells 32-bit from 64-bit.
    if (file.Read(0, head, 5) && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return head[4] == 1 ? BinaryKind::Elf32 : head[4] == 2 ? BinaryKind::Elf64 : BinaryKind::Other;
    if (file.Read(0, head, sizeof head) && head[0] == 'M' && head[1] == 'Z') {
        unsigned char pe[6] = {};
        if (file.Read(ReadLe(head + 0x3c, 4), pe, sizeof pe) && std::memcmp(pe, "PE\0\0", 4) == 0) {
            const uint32_t machine = ReadLe(pe + 4, 2);
            // The two values are the machine codes of x86-64 and ARM64; any other machine counts
            // as 32-bit.
            return (machine == 0x8664 || machine == 0xaa64) ? BinaryKind::Pe64 : BinaryKind::Pe32;
        }
    }
    return BinaryKind::Other;
}

bool CheckLoadableFile(const std::string& path, std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (error) *error = path + ": no such file";
        return false;
    }
    if ((info.st_mode & S_IFMT) == S_IFDIR) {
        if (error) *error = path + " is a directory, not a deliverable";
        return false;
    }
    // The type is settled before the file is opened, since opening a pipe for reading can block
    // until something writes to it.
    if ((info.st_mode & S_IFMT) != S_IFREG) {
        if (error) *error = path + " is not a regular file, not a deliverable";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    FileBytes file(path);
    if (!file.ok()) return Unreadable(path, error);
    switch (InspectBinary(path)) {
    case BinaryKind::Elf32:
    case BinaryKind::Elf64:
        return CheckElf(file, path, size, error);
    case BinaryKind::Pe32:
    case BinaryKind::Pe64:
        return CheckPe(file, path, size, error);
    default:
        return true;
    }
}

}  // namespace setool
