// Shared pieces of the fuzz targets: an answer of a peer made from the input, and the bytes as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/http.hpp"

namespace vostel::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A status the readers tell apart (mostly 200), then a body of the rest or of a length-prefixed piece.
inline base::HttpResponse answer(FuzzedDataProvider& in, bool rest = false) {
  static constexpr long kStatuses[] = {200, 200, 200, 200, 401, 404, 500, 204, 302, 0};
  base::HttpResponse r;
  r.status = kStatuses[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kStatuses) - 1)];
  r.body = rest ? in.ConsumeRemainingBytesAsString() : in.ConsumeRandomLengthString();
  return r;
}

}  // namespace vostel::fuzz
