// The self-updater's readers and its install step: manifests, version order, minisign signatures made
// by the real tool with a throw-away key, the package download's limits and the program's replacement.
#include "shell/plugins/update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "base/base.hpp"
#include "fakes/http_server.hpp"
#include "fakes/support.hpp"
#include "fakes/test_ca.hpp"

namespace vostel::shell::update {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// ---- versions and manifests --------------------------------------------------------------------

TEST(SemVer, OrdersAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The rows follow semantic-version order: numeric parts compare as numbers, a pre-release sorts
  // before its release, a shorter pre-release with an equal prefix sorts first, numeric
  // identifiers sort before alphanumeric ones and compare numerically (2 before 11), and build
  // metadata is ignored.
  const Case cases[] = {
      {"0.2.53", "0.2.54", -1},
      {"0.2.54", "0.2.53", 1},
      {"0.2.53", "0.2.53", 0},
      {"0.10.0", "0.9.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    int got = compare_semver(*a, *b);
    // (got > 0) - (got < 0) turns any positive or negative result into 1 or -1, so compare_semver
    // need not return exactly those values.
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
  }
  // Refused forms: empty text, a v prefix, two or four parts, a leading zero in a number or in a
  // numeric pre-release part, an empty part, a part that is not a number, and an empty pre-release
  // or build tail.
  for (const char* bad : {"", "v0.2.54", "0.2", "0.2.54.1", "01.2.3", "1.2.3-", "1.2.3-01", "1..3", "1.2.x", "1.2.3+"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The package key for this machine, so that entries built by ours() are the ones pick_release
// selects.
const std::string kKey = package_key();

// The packages text is inserted raw, so tests can pass malformed packages.
std::string manifest(const std::string& version, const std::string& packages) {
  return R"({"version":")" + version + R"(","notes":"n","packages":)" + packages + "}";
}
// Builds one entry under kKey. extra is spliced in before the closing brace, so it must begin with
// a comma.
std::string ours(const std::string& extra = "") {
  return R"({")" + kKey + R"(":{"url":"https://h/p","signature":"c2ln")" + extra + "}}";
}

TEST(Manifest, ShapesAndTheReleaseTheyName) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;    // non-empty: parse fails with a text containing this
    std::string release;  // version picked against 0.2.53, "" for none
  };
  // The release column is pick_release against a running 0.2.53. Only a strictly newer version is
  // picked, so 0.2.54-rc.1 is picked but 0.2.53-rc.1 is not, since it orders below 0.2.53. A
  // manifest with no entry for kKey still parses but picks nothing.
  const Case cases[] = {
      {"newer", manifest("0.2.54", ours()), "", "0.2.54"},
      {"equal", manifest("0.2.53", ours()), "", ""},
      {"older", manifest("0.2.52", ours()), "", ""},
      {"pre-release of the next", manifest("0.2.54-rc.1", ours()), "", "0.2.54-rc.1"},
      {"pre-release of the running one", manifest("0.2.53-rc.1", ours()), "", ""},
      {"no entry for this machine", manifest("0.2.54", R"({"linux-sparc64":{"url":"https://h/p","signature":"c2ln"}})"),
       "", ""},
      {"size and unknown keys", manifest("0.2.54", ours(R"(,"size":12,"extra":[1])")), "", "0.2.54"},
      {"notes optional", R"({"version":"0.2.54","packages":)" + ours() + "}", "", "0.2.54"},
      {"not JSON", "<html>", "not JSON", ""},
      {"not an object", "[1]", "not a JSON object", ""},
      {"no version", R"({"packages":{}})", "no \"version\"", ""},
      {"version a number", R"({"version":54,"packages":{}})", "\"version\" is not a text", ""},
      {"version with v", manifest("v0.2.54", ours()), "not a semantic version", ""},
      {"no packages", R"({"version":"0.2.54"})", "no \"packages\"", ""},
      {"packages a list", manifest("0.2.54", "[]"), "\"packages\" is not an object", ""},
      {"no url", manifest("0.2.54", R"({"linux-x":{"signature":"c2ln"}})"), "no \"url\"", ""},
      {"signature not text", manifest("0.2.54", R"({"linux-x":{"url":"u","signature":1}})"),
       "\"signature\" is not a text", ""},
      {"negative size", manifest("0.2.54", ours(R"(,"size":-1)")), "\"size\" is not a byte count", ""},
      {"notes a number", R"({"version":"0.2.54","notes":1,"packages":{}})", "\"notes\" is not a text", ""},
  };
  for (const auto& c : cases) {
    auto m = parse_update_manifest(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(m) << c.name;
      EXPECT_NE(m.error().find(c.error), std::string::npos) << c.name << ": " << m.error();
      continue;
    }
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    auto r = pick_release(*m, "0.2.53", kKey);
    EXPECT_EQ(r ? r->version : "", c.release) << c.name;
  }
}

// ---- minisign ----------------------------------------------------------------------------------

void run(const std::string& command) {
  // Output is discarded and stdin is closed so the tool cannot prompt; any nonzero status fails
  // the test and shows the command.
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
}

// Two throw-away key pairs and files signed by the real tool.
class Minisign : public ::testing::Test {
 protected:
  // Both key pairs are made once for the whole suite, in one temporary folder that
  // TearDownTestSuite frees.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    for (const char* k : {"a", "b"}) {
      auto p = dir_->path / k;
      run("minisign -G -W -f -p " + p.string() + ".pub -s " + p.string() + ".key");
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path path(const std::string& name) { return dir_->path / name; }
  // Signs `data` with key `k`; returns the .minisig text.
  static std::string sign(const std::string& data, const std::string& k, bool legacy = false) {
    // A counter gives each signed file its own name, so signatures made in different cases never
    // overwrite each other.
    static int n = 0;
    auto file = path("data" + std::to_string(++n));
    write_text(file, data);
    // The trusted comment is fixed at "release 0.2.54", which comment_changed relies on to find
    // and rewrite it.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + path(k + ".key").string() + " -m " + file.string() +
        " -t 'release 0.2.54'");
    return read_text(file.string() + ".minisig");
  }
  static MinisignKey key(const std::string& k) {
    auto key = parse_minisign_key(read_text(path(k + ".pub")));
    EXPECT_TRUE(key) << key.error();
    return *key;
  }
  static TempDir* dir_;
};
TempDir* Minisign::dir_ = nullptr;

TEST_F(Minisign, KeyInEveryForm) {
  const std::string file = read_text(path("a.pub"));
  const auto want = key("a");
  auto b64 = base::base64_encode(file);
  // Drops the first line of the file, leaving the bare key line. The three forms tried are the
  // whole file, the whole file in base64, and that bare line.
  std::string line = file.substr(file.find('\n') + 1);
  for (const std::string& form : {file, b64, line}) {
    auto k = parse_minisign_key(form);
    ASSERT_TRUE(k) << form;
    EXPECT_EQ(k->key_id, want.key_id);
    EXPECT_EQ(k->public_key, want.public_key);
  }
  // Ids print as minisign prints them in the comment line: little-endian, upper-case hex, no leading zeros.
  EXPECT_TRUE(file.substr(0, file.find('\n')).ends_with(" " + key_id_hex(want.key_id))) << file;
  EXPECT_EQ(key_id_hex({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
  // Worked example: the bytes EF CD AB 89 67 45 23 0A read little-endian give 0x0A23456789ABCDEF,
  // which prints without its leading zero as A23456789ABCDEF.
  EXPECT_EQ(key_id_hex({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x0A}), "A23456789ABCDEF");
  // Refused inputs: empty text, a placeholder standing where a key should be, a key line that
  // holds no key, and base64 of a file whose second line is not base64.
  for (const std::string& bad :
       std::vector<std::string>{"", "placeholder-replaced-by-the-release-key", "untrusted comment: x\nRWQ=\n",
                                base::base64_encode("untrusted comment: x\nnot base64\n")})
    EXPECT_FALSE(parse_minisign_key(bad)) << bad;
}

TEST_F(Minisign, VerifiesOnlyTheSignedBytesUnderTheRightKey) {
  // Over 100 000 bytes, with one non-text byte.
  const std::string data = "the new program\x7f" + std::string(100000, 'x');
  const std::string good = sign(data, "a");
  const std::string legacy = sign(data, "a", true);
  const std::string other = sign(data, "b");
  auto flip = [](std::string s, std::size_t at) {
    s[at] ^= 0x01;
    return s;
  };
  // One bit of the signature itself, inside its base64 line (the 20th byte of the raw signature).
  auto sig_bit = [](const std::string& file) {
    auto sig = parse_minisign_signature(file);
    sig->signature[20] ^= 0x01;
    return *sig;
  };
  // Rewrites the trusted comment but keeps the signature made over it, so only the trusted-comment
  // check should fail; 14 is the length of "release 0.2.54".
  auto comment_changed = [](const std::string& file) {
    std::string s = file;
    auto at = s.find("release 0.2.54");
    s.replace(at, 14, "release 0.2.99");
    return s;
  };
  struct Case {
    const char* name;
    std::expected<MinisignSignature, std::string> sig;
    std::string data;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"good (prehashed ED)", parse_minisign_signature(good), data, ""},
      {"good, from the manifest's base64", parse_minisign_signature(base::base64_encode(good)), data, ""},
      {"legacy Ed", parse_minisign_signature(legacy), data, ""},
      {"other key", parse_minisign_signature(other), data, "key id"},
      {"one bit flipped in the package", parse_minisign_signature(good), flip(data, 5000), "signature does not verify"},
      {"one bit flipped in a legacy package", parse_minisign_signature(legacy), flip(data, 0),
       "signature does not verify"},
      {"truncated package", parse_minisign_signature(good), data.substr(0, data.size() - 1),
       "signature does not verify"},
      {"one bit flipped in the signature", sig_bit(good), data, "signature does not verify"},
      {"trusted comment changed", parse_minisign_signature(comment_changed(good)), data,
       "trusted comment does not verify"},
  };
  const auto k = key("a");
  for (const auto& c : cases) {
    ASSERT_TRUE(c.sig) << c.name << ": " << c.sig.error();
    // A signature made with the legacy flag must parse as not prehashed, and every other one as
    // prehashed. The case names carry this, since only the legacy cases contain "egacy".
    EXPECT_EQ(c.sig->prehashed, std::string(c.name).find("egacy") == std::string::npos) << c.name;
    auto ok = verify_minisign(k, *c.sig, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << c.name << ": " << ok.error();
    } else {
      ASSERT_FALSE(ok) << c.name;
      EXPECT_NE(ok.error().find(c.error), std::string::npos) << c.name << ": " << ok.error();
    }
  }
  auto other_sig = parse_minisign_signature(other);
  // The full error names both ids in key_id_hex form, the signature's id first.
  EXPECT_EQ(
      verify_minisign(k, *other_sig, data).error(),
      "key id " + key_id_hex(key("b").key_id) + " of the signature is not the update key's " + key_id_hex(k.key_id));
}

TEST_F(Minisign, MalformedSignatureFiles) {
  const std::string good = sign("x", "a");
  // The bad inputs are empty text, a file cut off before its last line, lines too short to hold a
  // real signature, base64 of junk, and plain text.
  const std::string lines[] = {"", good.substr(0, good.rfind('\n', good.size() - 2)),
                               "untrusted comment: a\nRWQ\ntrusted comment: b\nAAAA\n", base::base64_encode("garbage"),
                               "just text"};
  for (const auto& bad : lines) EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
}

// ---- installing ------------------------------------------------------------------------------------

const FileCheck kAccept = [](std::string_view) -> std::expected<void, std::string> { return {}; };

// Sorted names of a folder's entries, used to show that no temporary file is left beside the
// program.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Install, ReplacesAtomicallyAsAnExecutable) {
  TempDir dir;
  const auto target = dir.path / "vostel-connector";
  write_text(target, "old program");
  fs::permissions(target, fs::perms(0700));
  // A process running the old file keeps its bytes: the new program is a new file renamed over it.
  int old_fd = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  std::string seen;
  // The check receives the bytes as written, and its result decides whether the replacement
  // happens; the next test shows a failed check leaves the old file.
  auto ok = install_program(target, "new program", [&](std::string_view written) -> std::expected<void, std::string> {
    seen = written;
    return {};
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(seen, "new program") << "the check sees the bytes as written";
  EXPECT_EQ(read_text(target), "new program");
  // The install sets mode 0755 even though the old file was 0700.
  EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()) & 0777, 0755u);
  char buf[32] = {};
  // 11 is the length of "old program".
  EXPECT_EQ(::pread(old_fd, buf, sizeof buf, 0), 11);
  EXPECT_STREQ(buf, "old program");
  ::close(old_fd);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"vostel-connector"}) << "no temporary file left";
}

TEST(Install, FailedCheckLeavesTheOldFileByteForByte) {
  TempDir dir;
  const auto target = dir.path / "vostel-connector";
  // The 12-byte old content holds a NUL and a non-UTF-8 byte; the length argument keeps the NUL in
  // the string.
  const std::string old = std::string("old\0program\xff", 12);
  write_text(target, old);
  fs::permissions(target, fs::perms(0755));
  auto ok = install_program(target, "tampered", [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected("signature does not verify");
  });
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "signature does not verify");
  EXPECT_EQ(read_text(target), old);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"vostel-connector"});
}

// Root writes anywhere: what a folder the user cannot write does is seen from a child process that
// runs `f` as nobody when the tests run as root (as themselves otherwise), and hands back its text.
std::string as_unprivileged(const std::function<std::string()>& f) {
  // Returns what the child writes to the pipe, or a short error text if the pipe, the fork or the
  // child fails.
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(pipefd[0]);
    // If dropping privileges fails, the child exits with 2 instead of running f as root, and the
    // parent reports a failed child.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string text = f();
    (void)::write(pipefd[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string text;
  char buf[512];
  // Reads until end of file, which comes once the child exits, because the parent has already
  // closed its own write end.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Any failure, including death by a signal, returns a text that no test expects, so the
  // comparison that follows fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + std::to_string(status);
  return text;
}

// A program in a folder that only root may write: "<tmp>/bin/vostel-connector", the folder 0555.
struct ReadOnlyInstall {
  TempDir dir;
  fs::path folder = dir.path / "bin";
  fs::path program = folder / "vostel-connector";
  ReadOnlyInstall() {
    fs::create_directory(folder);
    write_text(program, "old program");
    // The folder is made read-only after the program is written into it, and the parent is set to
    // 0755 so the unprivileged child can reach the folder.
    fs::permissions(folder, fs::perms(0555));
    fs::permissions(dir.path, fs::perms(0755));
  }
  // Restores write permission so TempDir can remove the folder and its file.
  ~ReadOnlyInstall() { fs::permissions(folder, fs::perms(0755)); }
};

TEST(Install, UnwritableFolderSaysSoAndChangesNothing) {
  ReadOnlyInstall installed;
  const std::string text = as_unprivileged([&] {
    auto ok = install_program(installed.program, "new program", kAccept);
    return ok ? std::string("installed") : ok.error();
  });
  // The error names the target and the system's text for EACCES, the old file stays, and no
  // temporary file is left.
  EXPECT_EQ(text, "cannot replace " + installed.program.string() + ": Permission denied");
  EXPECT_EQ(read_text(installed.program), "old program");
  EXPECT_EQ(entries(installed.folder), std::vector<std::string>{"vostel-connector"});
}

TEST_F(Minisign, InstallPackageReplacesOnlyWithAVerifiedPackage) {
  TempDir dir;
  // The key is passed in its base64 form.
  UpdaterConfig config{.pubkey = base::base64_encode(read_text(path("a.pub"))),
                       .program = dir.path / "vostel-connector"};
  write_text(config.program, "old program");
  const std::string package = "new program";
  // Signed with key b, so install_package must refuse on the key id and leave the program as it
  // was.
  Release wrong{.version = "0.2.54", .notes = "", .package = {.url = "", .signature = sign(package, "b"), .size = {}}};
  auto refused = install_package(config, wrong, package);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("key id"), std::string::npos) << refused.error();
  EXPECT_EQ(read_text(config.program), "old program");
  Release right{.version = "0.2.54",
                .notes = "",
                .package = {.url = "", .signature = base::base64_encode(sign(package, "a")), .size = {}}};
  // The right signature over different bytes must fail verification and leave the program
  // untouched.
  ASSERT_TRUE(install_package(config, right, package + "!").error().find("does not verify") != std::string::npos);
  EXPECT_EQ(read_text(config.program), "old program");
  auto ok = install_package(config, right, package);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_text(config.program), package);
}

// ---- the download ------------------------------------------------------------------------------

TEST(Download, SizeCapAndRedirectPolicy) {
  test::FakeHttpServer plain;
  const test::TestCa& ca = test::shared_ca();
  test::FakeHttpServer secure(ca.issue({"localhost"}, {"127.0.0.1"}));
  TempDir dir;
  // SSL_CERT_FILE points the client's trust at the test CA, so the secure server's certificate
  // verifies.
  test::ScopedEnv trust("SSL_CERT_FILE", ca.write_root(dir.path).string());
  plain.route("GET", "/pkg", test::FakeResponse{.body = "package bytes"});
  plain.route("GET", "/big", test::FakeResponse{.body = std::string(2048, 'x')});
  plain.route("GET", "/gone", test::FakeResponse{.status = 404});
  plain.route("GET", "/moved", test::FakeResponse{.status = 302, .headers = {{"Location", "/pkg"}}});
  secure.route("GET", "/pkg", test::FakeResponse{.body = "secure bytes"});
  secure.route("GET", "/to-plain",
               test::FakeResponse{.status = 301, .headers = {{"Location", plain.base_url() + "/pkg"}}});
  secure.route("GET", "/to-secure",
               test::FakeResponse{.status = 307, .headers = {{"Location", secure.base_url() + "/pkg"}}});

  struct Case {
    const char* name;
    std::string endpoint;  // where the manifest came from
    std::string url;
    std::optional<std::uint64_t> size;
    std::string want;  // body, or "!" + part of the error
  };
  const std::string http_manifest = plain.base_url() + "/update.json";
  const std::string https_manifest = secure.base_url() + "/update.json";
  // The rows pin the policy. A manifest fetched over https allows only https package URLs and
  // redirects, while a plain manifest allows plain ones. max_bytes of 1024 rejects both a
  // 2048-byte body and a stated size of 5000. A stated size of 3 against the 13-byte "package
  // bytes" fails, while 12 matches "secure bytes".
  const Case cases[] = {
      {"plain package for a plain manifest", http_manifest, plain.base_url() + "/pkg", std::nullopt, "package bytes"},
      {"relative redirect", http_manifest, plain.base_url() + "/moved", std::nullopt, "package bytes"},
      {"https package", https_manifest, secure.base_url() + "/pkg", 12, "secure bytes"},
      {"redirect to https", https_manifest, secure.base_url() + "/to-secure", std::nullopt, "secure bytes"},
      {"plain package for an https manifest", https_manifest, plain.base_url() + "/pkg", std::nullopt, "!not https"},
      {"redirect to plain http", https_manifest, secure.base_url() + "/to-plain", std::nullopt, "!not https"},
      {"not found", http_manifest, plain.base_url() + "/gone", std::nullopt, "!HTTP 404"},
      {"larger than the cap", http_manifest, plain.base_url() + "/big", std::nullopt, "!package is larger than"},
      {"manifest size over the cap", http_manifest, plain.base_url() + "/pkg", 5000, "!package is larger than"},
      {"size differs from the manifest", http_manifest, plain.base_url() + "/pkg", 3, "!the manifest says 3"},
  };
  for (const auto& c : cases) {
    UpdaterConfig config{.endpoint = c.endpoint, .max_bytes = 1024};
    Release release{.version = "0.2.54", .notes = "", .package = {.url = c.url, .signature = "", .size = c.size}};
    std::uint64_t seen = 0;
    // received is called with chunk sizes, and their sum must equal the body length in each
    // successful row.
    auto got = download_package(config, release, {.started = {}, .received = [&](std::size_t n) { seen += n; }});
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().find(c.want.substr(1)), std::string::npos) << c.name << ": " << got.error();
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.name;
      EXPECT_EQ(seen, c.want.size()) << c.name << ": progress adds up to the package";
    }
  }
}

TEST(Check, ReadsTheManifestAndSaysWhatFailed) {
  test::FakeHttpServer server;
  const std::string good = manifest("0.2.54", ours());
  server.route("GET", "/update.json", test::FakeResponse{.body = good});
  server.route("GET", "/missing.json", test::FakeResponse{.status = 404});
  // 2 << 20 gives 2 MiB of spaces before a valid manifest, so the rejection comes from size alone,
  // against a 1024 KiB limit.
  server.route("GET", "/huge.json", test::FakeResponse{.body = std::string(2 << 20, ' ') + good});
  server.route("GET", "/broken.json", test::FakeResponse{.body = "{"});
  TempDir dir;
  // A non-empty pubkey is enough for check_release here; NoKeyNoRelease shows that an empty one is
  // refused.
  UpdaterConfig config{.endpoint = "", .pubkey = "key", .current_version = "0.2.53", .package_key = kKey,
                       .program = dir.path / "vostel-connector"};
  config.endpoint = server.base_url() + "/update.json";
  auto found = check_release(config);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.54");
  EXPECT_EQ((*found)->package.url, "https://h/p");
  // With the running version equal to the manifest's, the check succeeds with an empty optional.
  config.current_version = "0.2.54";
  auto none = check_release(config);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none) << "nothing newer";
  const std::pair<const char*, const char*> failures[] = {
      {"/missing.json", "update check failed: HTTP 404 from "},
      {"/huge.json", "update manifest is larger than 1024 KiB"},
      {"/broken.json", "update manifest is not JSON"},
  };
  for (const auto& [path, want] : failures) {
    config.endpoint = server.base_url() + path;
    auto r = check_release(config);
    ASSERT_FALSE(r) << path;
    // Errors are matched by prefix, because the 404 text goes on with the URL.
    EXPECT_TRUE(r.error().starts_with(want)) << r.error();
  }
}

// A user who may not write where the program is installed is offered nothing they cannot install.
TEST(Check, AProgramThatCannotBeReplacedFailsTheCheckWithoutAsking) {
  test::FakeHttpServer server;
  server.route("GET", "/update.json", test::FakeResponse{.body = manifest("0.2.54", ours())});
  ReadOnlyInstall installed;
  UpdaterConfig config{.endpoint = server.base_url() + "/update.json", .pubkey = "key", .current_version = "0.2.53",
                       .package_key = kKey, .program = installed.program};
  // Folds the three outcomes into one text: the error, the offered version, or nothing newer.
  const auto check = [&] {
    auto r = check_release(config);
    return !r ? r.error() : *r ? "offered " + (*r)->version : std::string("nothing newer");
  };
  // Run as the unprivileged user, the check fails on the folder's permission.
  EXPECT_EQ(as_unprivileged(check), "cannot replace " + installed.program.string() + ": Permission denied");
  config.program.clear();
  EXPECT_EQ(check(), "cannot replace the program: its own path is unknown");
  // Neither failing check fetched the manifest, so the check for a replaceable program comes
  // before the request.
  EXPECT_EQ(server.count("GET", "/update.json"), 0u);
  config.program = installed.program;
  // The last result depends on who runs the tests: root may write the read-only folder and is
  // offered the release.
  EXPECT_EQ(check(), ::geteuid() == 0 ? "offered 0.2.54" : "cannot replace " + installed.program.string() + ": Permission denied")
      << "root may write there";
}

TEST(Check, NoKeyNoRelease) {
  // The empty key must decide the result before anything is fetched from this address.
  UpdaterConfig config{.endpoint = "http://127.0.0.1:1/update.json", .pubkey = ""};
  auto r = check_release(config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "this build has no update key");
}

TEST(Download, APackageLargerThanTheClientsUsualAnswerCapComesWhole) {
  // Answers are capped for every other request; a package runs to the updater's own limit.
  test::FakeHttpServer plain;
  // The body is 4096 bytes over base::kMaxAnswerBody, and config leaves max_bytes at its default,
  // which this test needs to allow a body that large.
  const std::string body(base::kMaxAnswerBody + 4096, 'p');
  plain.route("GET", "/pkg", test::FakeResponse{.body = body});
  UpdaterConfig config{.endpoint = plain.base_url() + "/update.json"};
  Release release{.version = "0.2.54", .notes = "", .package = {.url = plain.base_url() + "/pkg", .signature = "", .size = std::nullopt}};
  auto got = download_package(config, release, {});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), body.size());
}

}  // namespace
}  // namespace vostel::shell::update

