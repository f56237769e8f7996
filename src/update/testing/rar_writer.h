// Test support: a minimal writer of RAR archives (format 1.5-4.x, as
// published in RAR's technical note) with stored, uncompressed entries made
// on a Unix host: files, folders and symbolic links. Debian's main archive
// has no RAR writer; libarchive and unar read these. Header-only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::testing {

struct RarEntry {
  enum Kind { kFile, kFolder, kSymlink } kind = kFile;
  std::string name;     // path, "/" between folders (stored as RAR's "\\")
  std::string content;  // a file's bytes, or a link's target
};

inline uint32_t RarCrc32(const std::string& bytes, uint32_t crc = 0) {
  crc = ~crc;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

class RarWriter {
 public:
  static void Write(const std::filesystem::path& file, const std::vector<RarEntry>& entries) {
    std::string out = std::string("Rar!\x1a\x07\x00", 7);
    // Archive header: no flags, two reserved fields.
    out += Block(0x73, 0x0000, std::string(6, '\0'));
    for (const auto& entry : entries) out += FileBlock(entry);
    out += Block(0x7b, 0x4000, "");
    std::ofstream(file, std::ios::binary) << out;
  }

 private:
  static void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }

  // HEAD_CRC (low 16 bits of the CRC-32 of everything after it), HEAD_TYPE,
  // HEAD_FLAGS, HEAD_SIZE, then the type's fields.
  static std::string Block(int type, uint32_t flags, const std::string& fields, const std::string& data = "") {
    std::string header;
    Put(header, static_cast<uint32_t>(type), 1);
    Put(header, flags, 2);
    Put(header, static_cast<uint32_t>(7 + fields.size()), 2);
    header += fields;
    std::string block;
    Put(block, RarCrc32(header) & 0xFFFF, 2);
    return block + header + data;
  }

  static std::string FileBlock(const RarEntry& entry) {
    constexpr uint32_t kLongBlock = 0x8000;
    constexpr uint32_t kFolderFlags = 0x00E0;  // dictionary bits all set: a folder
    constexpr uint32_t kUnixHost = 3;
    constexpr uint32_t kUnpackVersion = 20;
    constexpr uint32_t kStored = 0x30;
    constexpr uint32_t kDosTime = (44u << 25) | (1u << 21) | (1u << 16);  // 2024-01-01 00:00
    std::string data = entry.kind == RarEntry::kFolder ? "" : entry.content;
    uint32_t mode = entry.kind == RarEntry::kFolder    ? (S_IFDIR | 0755)
                    : entry.kind == RarEntry::kSymlink ? (S_IFLNK | 0777)
                                                       : (S_IFREG | 0644);
    std::string fields;
    Put(fields, static_cast<uint32_t>(data.size()), 4);  // packed size
    Put(fields, static_cast<uint32_t>(data.size()), 4);  // unpacked size
    Put(fields, kUnixHost, 1);
    Put(fields, data.empty() ? 0 : RarCrc32(data), 4);
    Put(fields, kDosTime, 4);
    Put(fields, kUnpackVersion, 1);
    Put(fields, kStored, 1);
    Put(fields, static_cast<uint32_t>(entry.name.size()), 2);  // the same length with "\\"
    Put(fields, mode, 4);
    std::string name = entry.name;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    fields += name;
    uint32_t flags = kLongBlock | (entry.kind == RarEntry::kFolder ? kFolderFlags : 0);
    return Block(0x74, flags, fields, data);
  }
};

}  // namespace tarvo::testing
