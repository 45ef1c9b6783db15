#include <brotli/decode.h>

#include "shell/internal.hpp"

namespace vostel::shell {

std::optional<std::string> embedded_file(const Context& ctx, std::string_view path) {
  for (const auto& f : ctx.page_files) {
    if (f.path != path) continue;
    std::string out(f.size, '\0');
    std::size_t out_size = out.size();
    auto rc = BrotliDecoderDecompress(f.compressed_size, f.data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
    // A table entry that does not give back exactly its recorded size is damaged: serve nothing.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != f.size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace vostel::shell
