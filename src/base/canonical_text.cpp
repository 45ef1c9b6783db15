// Large bodies from the game (hundreds of kilobytes, several times a second) go from text straight to
// canonical text, without building nlohmann's tree: the same bytes parse_json + to_canonical give,
// at a fraction of the cost. Anything this reader is not sure about returns none, and the caller
// takes the ordinary road (which then also gives nlohmann's error text).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <rapidjson/reader.h>

#include "base/base.hpp"

namespace vostel::base {
namespace {

// A number token read as nlohmann reads it: an integer literal that fits 64 bits stays an integer
// (so "-0" is 0), anything else is a double; a double that overflows is not JSON to it. Underflow is
// left to nlohmann too (from_chars reports it where strtod quietly rounds).
struct Number {
  enum Kind { Signed, Unsigned, Double } kind = Double;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

std::optional<Number> read_number(std::string_view t) {
  const char* b = t.data();
  const char* e = b + t.size();
  Number n;
  if (t.find_first_of(".eE") == std::string_view::npos) {
    if (t.front() == '-') {
      if (auto r = std::from_chars(b, e, n.i); r.ec == std::errc{} && r.ptr == e) {
        n.kind = Number::Signed;
        return n;
      }
    } else if (auto r = std::from_chars(b, e, n.u); r.ec == std::errc{} && r.ptr == e) {
      n.kind = Number::Unsigned;
      return n;
    }
  }
  auto r = std::from_chars(b, e, n.d);
  if (r.ptr != e || r.ec != std::errc{} || !std::isfinite(n.d)) return std::nullopt;
  return n;
}

bool plain_integer(std::string_view t) {
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  if (t.empty() || t.size() > 18 || (t.front() == '0' && (t.size() > 1 || negative))) return false;
  for (const char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// One member of an object being written: its decoded key and where `"key":value` lies in the output.
// The key points into the reader's buffer: strings are decoded in place there and stay until the
// whole text is read.
struct Member {
  std::string_view key;
  std::size_t begin = 0, end = 0;
};

struct Frame {
  bool object = false;
  std::size_t count = 0;       // values written so far (arrays) or members (objects)
  std::size_t members_at = 0;  // this object's first entry in the shared member stack
};

class Writer : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Writer> {
 public:
  // `outer_depth`: the containers already open around the value written here (it counts against the
  // same depth limit).
  explicit Writer(std::size_t size_hint, std::size_t outer_depth = 0) : outer_depth_(outer_depth) {
    out.reserve(size_hint);
  }

  std::string out;

  bool Null() { return scalar("null"); }
  bool Bool(bool b) { return scalar(b ? "true" : "false"); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return value_begins() && number({s, n}); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return value_begins() && string({s, n}) && value_ends();
  }
  bool StartObject() {
    // Too deep for parse_json: it gives the verdict and the error.
    if (depth() >= kJsonMaxDepth || !value_begins()) return false;
    out.push_back('{');
    frames_.push_back(Frame{true, 0, members_.size()});
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    Frame& f = frames_.back();
    if (f.count++) out.push_back(',');
    members_.push_back(Member{std::string_view(s, n), out.size(), 0});
    if (!string({s, n})) return false;
    out.push_back(':');
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    const Frame f = frames_.back();
    frames_.pop_back();
    sort_members(f.members_at);
    members_.resize(f.members_at);
    out.push_back('}');
    return value_ends();
  }
  bool StartArray() {
    if (depth() >= kJsonMaxDepth || !value_begins()) return false;
    out.push_back('[');
    frames_.push_back(Frame{false, 0, 0});
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    frames_.pop_back();
    out.push_back(']');
    return value_ends();
  }

 // Containers open inside the value being written.
  std::size_t open() const { return frames_.size(); }

 private:
  std::size_t outer_depth_ = 0;
  std::vector<Frame> frames_;
  std::vector<Member> members_;
  std::string scratch_;

  std::size_t depth() const { return outer_depth_ + frames_.size(); }

  // Arrays separate their values here; an object's separator comes with the key.
  bool value_begins() {
    if (!frames_.empty() && !frames_.back().object && frames_.back().count++) out.push_back(',');
    return true;
  }
  bool value_ends() {
    if (!frames_.empty() && frames_.back().object) members_.back().end = out.size();
    return true;
  }
  bool scalar(std::string_view text) {
    value_begins();
    out += text;
    return value_ends();
  }

  bool number(std::string_view t) {
    // A plain integer of up to 18 digits without a leading zero fits 64 bits and is written back as
    // it stands ("-0" reads as 0, so it takes the long way).
    if (plain_integer(t)) {
      out += t;
      return value_ends();
    }
    auto n = read_number(t);
    if (!n) return false;
    char buf[64];
    switch (n->kind) {
      case Number::Signed: out.append(buf, std::to_chars(buf, buf + sizeof buf, n->i).ptr); break;
      case Number::Unsigned: out.append(buf, std::to_chars(buf, buf + sizeof buf, n->u).ptr); break;
      case Number::Double: out.append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, n->d)); break;
    }
    return value_ends();
  }

  // The decoded text must be valid UTF-8 (the reader lets a lone low surrogate escape through;
  // nlohmann refuses it), then it is escaped as nlohmann writes it.
  bool string(std::string_view s) {
    bool plain = true, ascii = true;
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      ascii &= c < 0x80;
      plain &= c >= 0x20 && c != '"' && c != '\\';
    }
    if (plain) {
      out.push_back('"');
      out += s;
      out.push_back('"');
    } else {
      out += json_string_literal(s);  // the same escapes as nlohmann's writer
    }
    return ascii || valid_utf8(s);
  }

  // Members in ascending byte order of their keys; of repeated keys the last one stays.
  void sort_members(std::size_t from) {
    auto first = members_.begin() + static_cast<std::ptrdiff_t>(from);
    auto last = members_.end();
    if (first == last) return;
    bool ordered = true;
    for (auto it = first + 1; it != last && ordered; ++it) ordered = (it - 1)->key < it->key;
    if (ordered) return;
    std::stable_sort(first, last, [](const Member& a, const Member& b) { return a.key < b.key; });
    std::size_t start = out.size(), end = 0;
    for (auto it = first; it != last; ++it) {
      start = std::min(start, it->begin);
      end = std::max(end, it->end);
    }
    scratch_.assign(out, start, end - start);
    out.resize(start);
    bool wrote = false;
    for (auto it = first; it != last; ++it) {
      if (it + 1 != last && (it + 1)->key == it->key) continue;  // a later duplicate wins
      if (wrote) out.push_back(',');
      out.append(scratch_, it->begin - start, it->end - it->begin);
      wrote = true;
    }
  }
};

// The same reading into nlohmann's tree, through its own tree builder.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  explicit TreeBuilder(json& root) : sax_(root, false) {}

  bool Null() { return sax_.null(); }
  bool Bool(bool b) { return sax_.boolean(b); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    auto v = read_number({s, n});
    if (!v) return false;
    switch (v->kind) {
      case Number::Signed: return sax_.number_integer(v->i);
      case Number::Unsigned: return sax_.number_unsigned(v->u);
      case Number::Double: return sax_.number_float(v->d, text_);
    }
    return false;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return utf8(s, n) && sax_.string(text_); }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return utf8(s, n) && sax_.key(text_); }
  bool StartObject() { return sax_.start_object(static_cast<std::size_t>(-1)); }
  bool EndObject(rapidjson::SizeType) { return sax_.end_object(); }
  bool StartArray() { return sax_.start_array(static_cast<std::size_t>(-1)); }
  bool EndArray(rapidjson::SizeType) { return sax_.end_array(); }
  bool Binary(json::binary_t& value) { return sax_.binary(value); }

 private:
  nlohmann::detail::json_sax_dom_parser<json> sax_;
  std::string text_;

  bool utf8(const char* s, rapidjson::SizeType n) {
    text_.assign(s, n);
    return valid_utf8(text_);
  }
};

template <class Handler>
bool read_fast(std::string_view text, Handler& handler) {
  // A leading byte-order mark is refused by parse_json, which gives the error; a NUL would end the
  // reader's input early.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return false;
  // Strings are decoded in place in a copy of the text: cheaper than the reader's own string stack.
  // The reader's vector loads may look up to 15 bytes past the end: they stay inside the allocation.
  std::string buffer;
  buffer.reserve(text.size() + 32);
  buffer.assign(text);
  rapidjson::InsituStringStream stream(buffer.data());
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;
  return !reader.Parse<kFlags>(stream, handler).IsError();
}

// Marks a binary value as text already written canonically.
constexpr std::uint8_t kCanonicalSubtype = 0xC7;

// The tree, except for the value at one path of member names, which is written as canonical text
// instead and put into the tree as a canonical text value.
class TreeWithText : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeWithText> {
 public:
  TreeWithText(json& root, std::span<const std::string_view> path, std::size_t size_hint)
      : tree_(root), path_(path), size_hint_(size_hint) {}

  bool found() const { return found_; }

  bool Null() {
    return event([](Writer& w) { return w.Null(); }, [](TreeBuilder& t) { return t.Null(); });
  }
  bool Bool(bool b) {
    return event([&](Writer& w) { return w.Bool(b); }, [&](TreeBuilder& t) { return t.Bool(b); });
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return event([&](Writer& w) { return w.RawNumber(s, n, copy); }, [&](TreeBuilder& t) { return t.RawNumber(s, n, copy); });
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return event([&](Writer& w) { return w.String(s, n, copy); }, [&](TreeBuilder& t) { return t.String(s, n, copy); });
  }
  bool StartObject() {
    return event([](Writer& w) { return w.StartObject(); }, [this](TreeBuilder& t) { return open(true) && t.StartObject(); });
  }
  bool StartArray() {
    return event([](Writer& w) { return w.StartArray(); }, [this](TreeBuilder& t) { return open(false) && t.StartArray(); });
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) {
    if (writing()) return writer_->Key(s, n, copy);
    const Level& l = levels_.back();
    key_on_path_ = l.on_path && levels_.size() <= path_.size() && std::string_view(s, n) == path_[levels_.size() - 1];
    return tree_.Key(s, n, copy);
  }
  bool EndObject(rapidjson::SizeType n) {
    if (writing()) return writer_->EndObject(n) && value_done();
    levels_.pop_back();
    return tree_.EndObject(n);
  }
  bool EndArray(rapidjson::SizeType n) {
    if (writing()) return writer_->EndArray(n) && value_done();
    levels_.pop_back();
    return tree_.EndArray(n);
  }

 private:
  struct Level {
    bool object = false;
    bool on_path = false;  // every key from the root down to this container is the path's
  };
  TreeBuilder tree_;
  std::span<const std::string_view> path_;
  std::size_t size_hint_;
  std::vector<Level> levels_;
  bool key_on_path_ = false;
  std::optional<Writer> writer_;
  bool found_ = false;

  bool writing() const { return writer_.has_value(); }
  // The value about to begin is the one at the path.
  bool starts_text() const {
    return !path_.empty() && levels_.size() == path_.size() && levels_.back().object && levels_.back().on_path &&
           key_on_path_;
  }
  // A value begins or goes on: into the text when it is (or is inside) the value at the path, else into
  // the tree.
  template <class ToText, class ToTree>
  bool event(ToText to_text, ToTree to_tree) {
    if (!writing() && starts_text()) writer_.emplace(size_hint_, levels_.size());
    if (writing()) return to_text(*writer_) && value_done();
    return to_tree(tree_);
  }
  // After each event of the written value: once it is whole, it goes into the tree.
  bool value_done() {
    if (writer_->open() != 0) return true;
    std::vector<std::uint8_t> bytes(writer_->out.begin(), writer_->out.end());
    writer_.reset();
    found_ = true;
    json::binary_t value(std::move(bytes), kCanonicalSubtype);
    return tree_.Binary(value);
  }
  bool open(bool object) {
    if (levels_.size() >= kJsonMaxDepth) return false;
    const bool on_path = levels_.empty() || (levels_.back().object && levels_.back().on_path && key_on_path_);
    levels_.push_back(Level{object, on_path});
    key_on_path_ = false;
    return true;
  }
};

}  // namespace

std::optional<std::string> canonical_from_text(std::string_view text) {
  Writer writer(text.size());
  if (!read_fast(text, writer)) return std::nullopt;
  return std::move(writer.out);
}

std::optional<json> parse_json_fast(std::string_view text) {
  json root;
  TreeBuilder builder(root);
  if (!read_fast(text, builder)) return std::nullopt;
  return root;
}

std::optional<json> parse_json_with_text_at(std::string_view text, std::span<const std::string_view> path,
                                            bool* found) {
  json root;
  TreeWithText reader(root, path, text.size());
  if (!read_fast(text, reader)) return std::nullopt;
  if (found) *found = reader.found();
  return root;
}

json canonical_text_value(std::string text) {
  std::vector<std::uint8_t> bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return json::binary(std::move(bytes), kCanonicalSubtype);
}

const std::vector<std::uint8_t>* canonical_text_of(const json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& b = value.get_binary();
  return b.has_subtype() && b.subtype() == kCanonicalSubtype ? &static_cast<const std::vector<std::uint8_t>&>(b)
                                                              : nullptr;
}

}  // namespace vostel::base
