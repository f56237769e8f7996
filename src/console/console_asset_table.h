// The table of the console's files that embed_assets.cmake writes at build
// time; console_assets.cc serves from it.
#pragma once

#include <cstddef>

namespace tarvo::console_data {

struct EmbeddedFile {
  const char* path;  // as the browser asks for it: "/console.js", "/js/link.js"
  const char* content_type;
  const unsigned char* bytes;  // followed by a NUL that is not part of the file
  std::size_t size;
};

extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;

}  // namespace tarvo::console_data
