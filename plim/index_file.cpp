#include "plim/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/json.h"
#include "base/paths.h"
#include "plim/json_text.h"

namespace plim {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the index file stores integers and floats little-endian");

constexpr char kMagic[4] = {'P', 'L', 'I', 'M'};
constexpr uint32_t kFormatVersion = 1;

vexa::Error errnoError(const std::string& what) {
  return vexa::Error{what + ": " + std::strerror(errno)};
}

// Reads from a file whose size is known up front, so no length field can
// make it allocate more than the file still holds.
class BoundedReader {
 public:
  BoundedReader(int fd, uint64_t size) : fd_(fd), remaining_(size) {}

  uint64_t remaining() const { return remaining_; }

  bool read(void* into, uint64_t n) {
    if (n > remaining_) return false;
    auto* p = static_cast<char*>(into);
    while (n > 0) {
      ssize_t got = ::read(fd_, p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<uint64_t>(got);
      remaining_ -= static_cast<uint64_t>(got);
    }
    return true;
  }

  template <class T>
  bool readValue(T& value) {
    return read(&value, sizeof value);
  }

 private:
  int fd_;
  uint64_t remaining_;
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Streams the symbols array into Symbol records without building a DOM:
// objects with the seven keys in any order, or arrays of the values in
// field order; unknown keys are skipped, a repeated key is an error.
class SymbolsSax {
 public:
  using json = vexa::json;
  std::vector<Symbol> symbols;
  std::string error;

  bool null() { return scalar(Value::Other); }
  bool boolean(bool) { return scalar(Value::Other); }
  bool number_integer(json::number_integer_t) { return scalar(Value::Other); }
  bool number_unsigned(json::number_unsigned_t v) {
    number_ = v;
    return scalar(Value::Unsigned);
  }
  bool number_float(json::number_float_t, const std::string&) { return scalar(Value::Other); }
  bool string(std::string& v) {
    text_ = &v;
    return scalar(Value::Text);
  }
  bool binary(json::binary_t&) { return scalar(Value::Other); }

  bool start_object(std::size_t) {
    if (skipDepth_ > 0 || ignoring_) return enterSkip();
    if (depth_ == 1) {
      depth_ = 2;
      inObject_ = true;
      startSymbol();
      return true;
    }
    return fail("symbols text must be an array of symbols");
  }
  bool key(std::string& k) {
    if (skipDepth_ > 0) return true;
    field_ = fieldIndex(k);
    if (field_ < 0) {
      for (const auto& seen : unknownKeys_)
        if (seen == k) return fail("duplicate key \"" + k + "\" in symbol");
      unknownKeys_.push_back(k);
      ignoring_ = true;
      return true;
    }
    if (seen_[field_]) return fail("duplicate key \"" + k + "\" in symbol");
    return true;
  }
  bool end_object() {
    if (skipDepth_ > 0) return leaveSkip();
    inObject_ = false;
    depth_ = 1;
    for (int i = 0; i < 6; ++i)
      if (!seen_[i]) return fail(std::string("symbol without \"") + kKeys[i] + "\"");
    symbols.push_back(std::move(current_));
    return true;
  }
  bool start_array(std::size_t) {
    if (skipDepth_ > 0 || ignoring_) return enterSkip();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      depth_ = 2;
      inObject_ = false;
      position_ = 0;
      startSymbol();
      return true;
    }
    return fail("symbol fields must be texts and a line number");
  }
  bool end_array() {
    if (skipDepth_ > 0) return leaveSkip();
    if (depth_ == 1) {
      depth_ = 0;
      return true;
    }
    depth_ = 1;
    if (position_ < 6) return fail("symbol array with fewer than six fields");
    symbols.push_back(std::move(current_));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

 private:
  enum class Value { Text, Unsigned, Other };
  static constexpr const char* kKeys[7] = {"name", "natural_name", "file", "line",
                                           "project", "doc", "body"};

  static int fieldIndex(const std::string& k) {
    for (int i = 0; i < 7; ++i)
      if (k == kKeys[i]) return i;
    return -1;
  }

  void startSymbol() {
    current_ = Symbol{};
    seen_.fill(false);
    unknownKeys_.clear();
  }

  bool enterSkip() {
    ++skipDepth_;
    ignoring_ = false;
    return true;
  }
  bool leaveSkip() {
    --skipDepth_;
    return true;
  }

  bool scalar(Value kind) {
    if (skipDepth_ > 0) return true;
    if (ignoring_) {
      ignoring_ = false;
      return true;
    }
    if (depth_ != 2) return fail("symbols text must be an array of symbols");
    int field = field_;
    if (!inObject_) {
      if (position_ >= 7) return fail("symbol array with more than seven fields");
      field = position_++;
    }
    seen_[field] = true;
    if (field == 3) {
      if (kind != Value::Unsigned || number_ > std::numeric_limits<uint32_t>::max())
        return fail("symbol \"line\" must be an unsigned 32-bit number");
      current_.line = static_cast<uint32_t>(number_);
      return true;
    }
    if (kind != Value::Text) return fail(std::string("symbol \"") + kKeys[field] + "\" must be a text");
    std::string* slots[7] = {&current_.name, &current_.natural_name, &current_.file, nullptr,
                             &current_.project, &current_.doc, &current_.body};
    *slots[field] = std::move(*text_);
    return true;
  }

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  int depth_ = 0;
  int skipDepth_ = 0;
  bool ignoring_ = false;
  bool inObject_ = false;
  int field_ = -1;
  int position_ = 0;
  std::array<bool, 7> seen_{};
  std::vector<std::string> unknownKeys_;
  Symbol current_;
  uint64_t number_ = 0;
  std::string* text_ = nullptr;
};

std::map<std::string, std::string> parseProjects(std::string_view text) {
  std::map<std::string, std::string> projects;
  auto parsed = vexa::base::parseJson(text);
  if (!parsed || !parsed->is_object()) return projects;
  for (const auto& [name, root] : parsed->items())
    if (root.is_string()) projects[name] = root.get<std::string>();
  return projects;
}

std::string projectsJson(const std::map<std::string, std::string>& projects) {
  std::string out = "{";
  for (const auto& [name, root] : projects) {
    if (out.size() > 1) out.push_back(',');
    appendJsonString(out, name);
    out.push_back(':');
    appendJsonString(out, root);
  }
  out.push_back('}');
  return out;
}

class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(kChunk); }

  bool put(const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    if (buffer_.size() + n > kChunk && !flush()) return false;
    if (n >= kChunk) return writeAll(p, n);
    buffer_.append(p, n);
    return true;
  }
  template <class T>
  bool putValue(T value) {
    return put(&value, sizeof value);
  }
  bool flush() {
    bool ok = writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  static constexpr size_t kChunk = 1 << 20;

  bool writeAll(const char* p, size_t n) {
    while (n > 0) {
      ssize_t done = ::write(fd_, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      p += done;
      n -= static_cast<size_t>(done);
    }
    return true;
  }

  int fd_;
  std::string buffer_;
};

}  // namespace

std::filesystem::path plimIndexPath() { return vexa::base::supportDir() / "code_index.bin"; }

std::string plimSymbolsJson(const std::vector<Symbol>& symbols) {
  std::string out = "[";
  for (const auto& s : symbols) {
    if (out.size() > 1) out.push_back(',');
    out += "{\"name\":";
    appendJsonString(out, s.name);
    out += ",\"natural_name\":";
    appendJsonString(out, s.natural_name);
    out += ",\"file\":";
    appendJsonString(out, s.file);
    out += ",\"line\":";
    out += std::to_string(s.line);
    out += ",\"project\":";
    appendJsonString(out, s.project);
    out += ",\"doc\":";
    appendJsonString(out, s.doc);
    out += ",\"body\":";
    appendJsonString(out, s.body);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

vexa::Result<std::vector<Symbol>> plimParseSymbolsJson(std::string_view text) {
  SymbolsSax sax;
  bool ok = vexa::json::sax_parse(text, &sax, vexa::json::input_format_t::json, true);
  if (!ok) return vexa::Error{sax.error.empty() ? "malformed symbols text" : sax.error};
  return std::move(sax.symbols);
}

vexa::Result<PlimIndex> plimReadIndexFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("cannot open " + path.string());
  FdCloser closer(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errnoError("cannot read " + path.string());
  BoundedReader in(fd, static_cast<uint64_t>(st.st_size));
  const vexa::Error truncated{"plim index file is truncated"};

  char magic[4];
  if (!in.read(magic, 4) || std::memcmp(magic, kMagic, 4) != 0)
    return vexa::Error{"not a plim index file"};
  uint32_t format = 0;
  if (!in.readValue(format)) return truncated;
  if (format != kFormatVersion) return vexa::Error{"unsupported plim index version"};

  PlimIndex index;
  uint64_t symbolsLength = 0;
  if (!in.readValue(index.fingerprint) || !in.readValue(index.version) ||
      !in.readValue(symbolsLength) || symbolsLength > in.remaining())
    return truncated;
  std::string symbolsText(symbolsLength, '\0');
  if (!in.read(symbolsText.data(), symbolsLength)) return truncated;
  auto symbols = plimParseSymbolsJson(symbolsText);
  if (!symbols) return vexa::Error{symbols.error()};
  index.symbols = std::move(*symbols);
  symbolsText = {};

  uint64_t floatCount = 0;
  if (!in.readValue(floatCount) || floatCount > in.remaining() / sizeof(float)) return truncated;
  index.embeddings.resize(floatCount);
  if (!in.read(index.embeddings.data(), floatCount * sizeof(float))) return truncated;
  uint64_t n = index.symbols.size();
  if (n > 0 && floatCount != kEmbedDim * n)
    return vexa::Error{"embedding dim mismatch: have " + std::to_string(floatCount) +
                       " floats for " + std::to_string(n) + " symbols (expected " +
                       std::to_string(kEmbedDim) + " per symbol)"};

  uint64_t projectsLength = 0;
  if (!in.readValue(projectsLength)) return index;
  if (projectsLength > in.remaining()) return truncated;
  std::string projectsText(projectsLength, '\0');
  if (!in.read(projectsText.data(), projectsLength)) return truncated;
  index.projects = parseProjects(projectsText);
  return index;
}

vexa::Result<void> plimWriteIndexFileTo(const PlimIndex& index, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto tmp = path;
  tmp.replace_extension("bin.tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errnoError("cannot create " + tmp.string());

  std::string symbolsText = plimSymbolsJson(index.symbols);
  std::string projectsText = projectsJson(index.projects);
  FileWriter out(fd);
  bool ok = out.put(kMagic, 4) && out.putValue(kFormatVersion) &&
            out.putValue(index.fingerprint) && out.putValue(index.version) &&
            out.putValue(static_cast<uint64_t>(symbolsText.size())) &&
            out.put(symbolsText.data(), symbolsText.size()) &&
            out.putValue(static_cast<uint64_t>(index.embeddings.size())) &&
            out.put(index.embeddings.data(), index.embeddings.size() * sizeof(float)) &&
            out.putValue(static_cast<uint64_t>(projectsText.size())) &&
            out.put(projectsText.data(), projectsText.size()) && out.flush();
  while (ok && ::fsync(fd) != 0) {
    if (errno != EINTR) ok = false;
  }
  int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    errno = savedErrno;
    return errnoError("cannot write " + tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return errnoError("cannot rename into " + path.string());
  int dirFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

void plimWriteIndexFile(const PlimIndex& index) {
  (void)plimWriteIndexFileTo(index, plimIndexPath());
}

}  // namespace plim
