/*
 * Prepares a replay for upload. A match id becomes a safe .rofl name and path, and
 * open_replay_file opens that path once, checks it is a regular file under the cap, and in one
 * read computes its size, SHA-256 and leading bytes. The ReplayFile owns the descriptor and hands
 * it over on moves. reopen_path and changed let the sender read the same file later and notice a
 * rewrite, and plan_parts splits the hashed size into upload parts.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "sync/sync.hpp"

namespace vostel::sync {

std::optional<std::string> replay_file_name(std::string_view match_id) {
  // The name comes from the client's own history, yet it still becomes a path: allow one plain component only.
  if (match_id.empty()) return std::nullopt;
  std::string name;
  for (char c : match_id) {
    // The underscore is mapped before the check, so it passes; any other character outside
    // letters, digits and '-', such as '/' or '.', refuses the whole id.
    if (c == '_') c = '-';
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
    name.push_back(c);
  }
  return name + ".rofl";
}

std::string replay_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A folder of "/r" or "/r/" gives "/r/x.rofl", and an empty folder gives just "x.rofl".
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The source is left holding -1, so only one object ever closes the descriptor.
ReplayFile::ReplayFile(ReplayFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      size(other.size),
      sha256_hex(std::move(other.sha256_hex)),
      starts_riot(other.starts_riot),
      mtime_ns(other.mtime_ns) {}

ReplayFile& ReplayFile::operator=(ReplayFile&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed before the other's is taken; a self-move changes
    // nothing.
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    size = other.size;
    sha256_hex = std::move(other.sha256_hex);
    starts_riot = other.starts_riot;
    mtime_ns = other.mtime_ns;
  }
  return *this;
}

ReplayFile::~ReplayFile() {
  if (fd >= 0) ::close(fd);
}

std::filesystem::path ReplayFile::reopen_path() const { return "/proc/self/fd/" + std::to_string(fd); }

namespace {
std::int64_t mtime_of(const struct stat& st) {
  // Nanoseconds since the epoch: 2 s and 5 ns give 2,000,000,005.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}
}  // namespace

bool ReplayFile::changed() const {
  struct stat st {};
  // A closed descriptor or a failed fstat counts as changed, so the upload stops.
  if (fd < 0 || ::fstat(fd, &st) != 0) return true;
  return static_cast<std::uint64_t>(st.st_size) != size || mtime_of(st) != mtime_ns;
}

std::expected<ReplayFile, std::string> open_replay_file(const std::filesystem::path& path, std::uint64_t size_cap) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(std::string("invalid path"));
  ReplayFile file;
  // Non-blocking so that a FIFO in the replay's place cannot hold the run; it is refused below.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  // From here on, every early return closes the descriptor through the destructor of file.
  if (::fstat(file.fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > size_cap)
    return std::unexpected(std::string("file too large"));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("cannot hash"));
  // One pass: the size, the "RIOT" check and the digest; the bytes are not kept.
  const std::uint64_t expected = static_cast<std::uint64_t>(st.st_size);
  std::vector<unsigned char> buf(1 << 20);
  std::string head;
  std::uint64_t total = 0;
  while (total < expected) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), expected - total));
    // Each read asks for at most 1 MiB and never past what st_size says is left; EINTR retries the
    // same offset.
    ssize_t n = ::pread(file.fd, buf.data(), want, static_cast<off_t>(total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) break;  // the file shrank: what was read is the file
    // The first four bytes are gathered even when the first read returns fewer than four.
    if (head.size() < 4) head.append(reinterpret_cast<const char*>(buf.data()), std::min<std::size_t>(4 - head.size(), n));
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(ctx.get(), md.data(), &md_len);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < md_len; ++i) {
    // Each digest byte becomes two lowercase hex digits, so SHA-256's 32 bytes give 64 characters.
    file.sha256_hex.push_back(kHex[md[i] >> 4]);
    file.sha256_hex.push_back(kHex[md[i] & 0xF]);
  }
  // size is the count actually hashed, which falls below st_size when the file shrank during the
  // read.
  file.size = total;
  file.mtime_ns = mtime_of(st);
  file.starts_riot = total >= 4 && head == "RIOT";
  return file;
}

std::vector<UploadPart> plan_parts(std::uint64_t size) {
  std::vector<UploadPart> parts;
  // With 4,194,304-byte parts, a 10,000,000-byte file gives 3 parts at offsets 0, 4,194,304 and
  // 8,388,608, the last 1,611,392 long; an empty file still gets one part of length 0.
  std::uint64_t count = size == 0 ? 1 : (size + REPLAY_PART_SIZE - 1) / REPLAY_PART_SIZE;
  for (std::uint64_t n = 1; n <= count; ++n) {
    std::uint64_t offset = (n - 1) * REPLAY_PART_SIZE;
    parts.push_back({n, offset, std::min(size, n * REPLAY_PART_SIZE) - offset});
  }
  return parts;
}

}  // namespace vostel::sync
