/*
 * Splits a request body into form fields and uploaded files, reading multipart bodies in chunks so
 * that large uploads need not be held in memory. ParseForm picks the format by media type;
 * ParseMultipart then alternates between CopyToDelimiter, which passes content to a sink up to the
 * next delimiter, and ReadPartHeaders, which must start right after a delimiter line. Both advance
 * one shared Reader, whose Fill changes the buffer, so a view must be taken again after a call
 * that may fill.
 */
#include "common/http/multipart.h"

#include <algorithm>
#include <functional>

#include "common/strings/strings.h"

namespace common::http {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Longest header block of one part; browsers send a few hundred bytes.
constexpr std::size_t kMaxPartHeader = 64 * 1024;
// Blanks allowed between a delimiter and its line end.
constexpr std::size_t kMaxPadding = 64;

std::string_view TrimSpace(std::string_view s) { return strings::Trim(s, strings::kSpaceOrTab); }

bool IsTSpecial(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
    case '"': case '/': case '[': case ']': case '?': case '=':
      return true;
  }
  return false;
}

bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}

// Buffered sequential reading of a Body. Views stay valid until the next
// Fill call.
class Reader {
 public:
  // `prefix` is read before the body itself.
  Reader(const Body& body, std::string prefix) : body_(body), buf_(std::move(prefix)) {}

  // Positions in the view still hold after Fill, though the view itself doesn't: Fill drops only
  // consumed bytes and appends at the end.
  std::string_view View() const { return std::string_view(buf_).substr(pos_); }
  void Consume(std::size_t n) { pos_ += n; }
  bool eof() const { return eof_; }

  // Reads one more chunk; false at the end of the body.
  Result<bool> Fill() {
    if (eof_) return false;
    if (pos_ > 0) {
      // Consumed bytes go before the buffer grows, which keeps it to the unread rest plus one
      // chunk.
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    ASSIGN_OR_RETURN(std::size_t n, body_.ReadAt(offset_, buf_.data() + old, kChunk));
    buf_.resize(old + n);
    offset_ += n;
    if (n == 0) eof_ = true;
    return n > 0;
  }

  // Buffers at least `n` bytes past the read position unless the body ends.
  Status Ensure(std::size_t n) {
    while (View().size() < n) {
      ASSIGN_OR_RETURN(bool more, Fill());
      if (!more) break;
    }
    return Ok();
  }

 private:
  const Body& body_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint64_t offset_ = 0;
  bool eof_ = false;
};

using Sink = std::function<Status(std::string_view)>;

enum class After { kNextPart, kLastPart };

// Passes the bytes up to the next delimiter to `sink` and consumes the
// delimiter line. `missing` is the error when the body ends first.
Result<After> CopyToDelimiter(Reader& r, const std::string& delim, const Sink& sink,
                              const char* missing) {
  std::size_t from = 0;  // where to search next in View()
  while (true) {
    std::string_view view = r.View();
    std::size_t idx = view.find(delim, from);
    if (idx == std::string_view::npos) {
      // Keep a tail that may be the start of a delimiter.
      std::size_t keep = std::min(view.size(), delim.size() - 1);
      // With the delimiter \r\n--X, 5 bytes long, and 10 unread bytes without a match, 6 go to the
      // sink and 4 stay, in case the next chunk completes a delimiter.
      RETURN_IF_ERROR(sink(view.substr(0, view.size() - keep)));
      r.Consume(view.size() - keep);
      // The kept tail is shorter than the delimiter, so searching it from the start can't find a
      // rejected match again.
      from = 0;
      ASSIGN_OR_RETURN(bool more, r.Fill());
      if (!more) return Err(missing);
      continue;
    }
    // Buffers the delimiter, its blanks and the two bytes of "--" or a line end, so that the
    // choice below isn't made on a cut-off line. If the body ends before those two bytes, neither
    // test matches and the loop ends with `missing`.
    RETURN_IF_ERROR(r.Ensure(idx + delim.size() + 2 + kMaxPadding));
    view = r.View();
    std::string_view after = view.substr(idx + delim.size());
    std::size_t blanks = 0;
    while (blanks < after.size() && (after[blanks] == ' ' || after[blanks] == '\t')) ++blanks;
    // The end mark must come straight after the boundary; blanks are skipped only before a line
    // end.
    if (after.starts_with("--")) {
      RETURN_IF_ERROR(sink(view.substr(0, idx)));
      r.Consume(view.size());  // the epilogue is ignored
      return After::kLastPart;
    }
    if (after.substr(blanks).starts_with("\r\n")) {
      // The delimiter starts with the line break before it, so that break isn't part of the
      // content.
      RETURN_IF_ERROR(sink(view.substr(0, idx)));
      r.Consume(idx + delim.size() + blanks + 2);
      return After::kNextPart;
    }
    // The boundary text followed by something else is content.
    from = idx + 1;
  }
}

Result<Headers> ReadPartHeaders(Reader& r) {
  RETURN_IF_ERROR(r.Ensure(2));
  // A line break at once means a part without headers. The search for two line breaks in a row
  // would run on into its content.
  if (r.View().starts_with("\r\n")) {
    r.Consume(2);
    return Headers();
  }
  std::size_t end;
  while ((end = r.View().find("\r\n\r\n")) == std::string_view::npos) {
    if (r.View().size() > kMaxPartHeader) return Err("multipart: part header too large");
    ASSIGN_OR_RETURN(bool more, r.Fill());
    if (!more) return Err("multipart: unexpected end of body");
  }
  // One Fill can bring both the end and more than the limit: 60000 bytes without an end pass the
  // check above, and 65536 more may put the end at 100000.
  if (end > kMaxPartHeader) return Err("multipart: part header too large");
  std::string_view block = r.View().substr(0, end);
  Headers headers;
  std::string name, value;
  bool have = false;
  while (!block.empty()) {
    std::size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    if (line.empty()) return Err("multipart: malformed part header");
    if (line.front() == ' ' || line.front() == '\t') {
      if (!have) return Err("multipart: malformed part header");
      // A folded line continues the field before it, joined by one blank: "a: b" followed by "  c"
      // gives "b c". That is why a field is added only when the next one begins or the block ends.
      value += " ";
      value += TrimSpace(line);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Err("multipart: malformed part header");
    if (have) headers.Add(std::move(name), std::move(value));
    name = std::string(TrimSpace(line.substr(0, colon)));
    value = std::string(TrimSpace(line.substr(colon + 1)));
    have = true;
  }
  if (have) headers.Add(std::move(name), std::move(value));
  r.Consume(end + 4);
  return headers;
}

// Collects one file's content in memory while the form's memory budget
// allows, then in a temporary file.
class FileWriter {
 public:
  // `in_memory` is shared by the whole form and, like `dir`, is held by reference, so both must
  // outlive the writer.
  FileWriter(std::uint64_t& in_memory, std::uint64_t max_memory, const std::filesystem::path& dir)
      : in_memory_(in_memory), max_memory_(max_memory), dir_(dir) {}

  Status Write(std::string_view bytes) {
    // CopyToDelimiter may pass an empty piece. It must not open a file, which it otherwise would
    // once fields have taken the count past the limit.
    if (bytes.empty()) return Ok();
    // With a limit of 100 and 80 in use, 30 of them by this file, 40 more bytes move it to disk:
    // its 30 are written first, the count falls to 50, and the 40 follow.
    if (file_ == nullptr && in_memory_ + bytes.size() > max_memory_) {
      ASSIGN_OR_RETURN(file_, TempFile::Create(dir_, "http-part-"));
      RETURN_IF_ERROR(file_->Write(memory_));
      in_memory_ -= memory_.size();
      memory_.clear();
      memory_.shrink_to_fit();
    }
    if (file_ != nullptr) return file_->Write(bytes);
    memory_.append(bytes);
    in_memory_ += bytes.size();
    return Ok();
  }

  // At most one of the two holds content, as memory_ is emptied when the file is opened and not
  // filled again.
  std::string TakeMemory() { return std::move(memory_); }
  std::unique_ptr<TempFile> TakeFile() { return std::move(file_); }

 private:
  std::uint64_t& in_memory_;
  std::uint64_t max_memory_;
  const std::filesystem::path& dir_;
  std::string memory_;
  std::unique_ptr<TempFile> file_;
};

}  // namespace

FilePart::FilePart(std::string filename, std::string content_type, Headers headers,
                   std::string memory, std::unique_ptr<TempFile> file)
    : filename_(std::move(filename)),
      content_type_(std::move(content_type)),
      headers_(std::move(headers)),
      memory_(std::move(memory)),
      file_(std::move(file)) {}

FilePart::FilePart(FilePart&&) noexcept = default;
FilePart& FilePart::operator=(FilePart&&) noexcept = default;
FilePart::~FilePart() = default;

std::uint64_t FilePart::size() const { return file_ ? file_->size() : memory_.size(); }

std::filesystem::path FilePart::file_path() const {
  return file_ ? file_->path() : std::filesystem::path();
}

Result<std::string> FilePart::ReadAll() const {
  if (file_ == nullptr) return memory_;
  std::string out(file_->size(), '\0');
  std::uint64_t done = 0;
  while (done < out.size()) {
    ASSIGN_OR_RETURN(std::size_t n, file_->ReadAt(done, out.data() + done, out.size() - done));
    // Without this, a file shorter than its recorded size would repeat the loop forever.
    if (n == 0) return Errf("read {}: file ended early", file_->path().string());
    done += n;
  }
  return out;
}

// Also reads Content-Disposition, which has the same shape: form-data; name="a" gives the type
// form-data and the parameter name with the value a. Type and keys are lowercased, values are not,
// and the last of two equal keys wins.
Result<MediaType> ParseMediaType(std::string_view text) {
  MediaType mt;
  std::size_t semi = text.find(';');
  mt.type = strings::AsciiLower(TrimSpace(text.substr(0, semi)));
  if (mt.type.empty()) return Err("mime: no media type");
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (true) {
    rest = TrimSpace(rest);
    if (rest.empty()) break;
    std::size_t i = 0;
    while (i < rest.size() && IsTokenChar(rest[i])) ++i;
    std::string key = strings::AsciiLower(rest.substr(0, i));
    rest.remove_prefix(i);
    rest = TrimSpace(rest);
    if (key.empty() || !rest.starts_with('=')) return Err("mime: invalid media parameter");
    rest.remove_prefix(1);
    rest = TrimSpace(rest);
    std::string value;
    if (rest.starts_with('"')) {
      std::size_t j = 1;
      bool closed = false;
      for (; j < rest.size(); ++j) {
        if (rest[j] == '\\' && j + 1 < rest.size()) {
          value.push_back(rest[++j]);
        } else if (rest[j] == '"') {
          closed = true;
          break;
        } else {
          value.push_back(rest[j]);
        }
      }
      if (!closed) return Err("mime: invalid media parameter");
      rest.remove_prefix(j + 1);
    } else {
      std::size_t j = 0;
      while (j < rest.size() && IsTokenChar(rest[j])) ++j;
      if (j == 0) return Err("mime: invalid media parameter");
      value = std::string(rest.substr(0, j));
      rest.remove_prefix(j);
    }
    mt.params[key] = std::move(value);
    rest = TrimSpace(rest);
    if (rest.empty()) break;
    if (!rest.starts_with(';')) return Err("mime: invalid media parameter");
    rest.remove_prefix(1);
  }
  return mt;
}

Result<Form> ParseMultipart(const Body& body, std::string_view boundary, std::uint64_t max_memory,
                            const std::filesystem::path& temp_dir) {
  if (boundary.empty()) return Err("multipart: empty boundary");
  const std::string delim = "\r\n--" + std::string(boundary);
  // The first delimiter may open the body without a line break before it.
  Reader r(body, "\r\n");
  Form form;
  std::uint64_t in_memory = 0;
  std::uint64_t field_bytes = 0;

  Sink discard = [](std::string_view) { return Ok(); };
  // Text before the first delimiter is discarded. If that delimiter is already the closing one,
  // the loop doesn't run and the form is empty.
  ASSIGN_OR_RETURN(After next, CopyToDelimiter(r, delim, discard, "multipart: no opening boundary"));
  while (next == After::kNextPart) {
    ASSIGN_OR_RETURN(Headers headers, ReadPartHeaders(r));
    std::string name, filename;
    bool has_filename = false;
    // A missing or malformed header leaves `name` empty, and the part is then skipped, not
    // refused.
    if (auto cd = ParseMediaType(headers.Get("Content-Disposition")); cd && cd->type == "form-data") {
      if (auto it = cd->params.find("name"); it != cd->params.end()) name = it->second;
      if (auto it = cd->params.find("filename"); it != cd->params.end()) {
        filename = it->second;
        // An empty filename counts as none, so the part becomes a plain field.
        has_filename = !filename.empty();
      }
    }
    if (name.empty()) {
      ASSIGN_OR_RETURN(next, CopyToDelimiter(r, delim, discard, "multipart: unexpected end of body"));
    } else if (!has_filename) {
      std::string value;
      Sink to_value = [&](std::string_view bytes) -> Status {
        // Fields are counted on their own, before the append, so files held in memory can't make a
        // field fail.
        field_bytes += bytes.size();
        if (field_bytes > max_memory) return Err("multipart: message too large");
        value.append(bytes);
        return Ok();
      };
      ASSIGN_OR_RETURN(next, CopyToDelimiter(r, delim, to_value, "multipart: unexpected end of body"));
      // Field bytes use up memory that later files would have had, which sends those to disk
      // sooner.
      in_memory += value.size();
      form.values.Add(std::move(name), std::move(value));
    } else {
      FileWriter writer(in_memory, max_memory, temp_dir);
      Sink to_file = [&](std::string_view bytes) { return writer.Write(bytes); };
      ASSIGN_OR_RETURN(next, CopyToDelimiter(r, delim, to_file, "multipart: unexpected end of body"));
      std::string content_type = headers.Get("Content-Type");
      // Files under one name are appended in body order. If a later part fails, the form is
      // destroyed, and its temporary files with it.
      form.files[name].emplace_back(std::move(filename), std::move(content_type), std::move(headers),
                                    writer.TakeMemory(), writer.TakeFile());
    }
  }
  return form;
}

Result<Form> ParseForm(const Body& body, std::string_view content_type, std::uint64_t max_memory,
                       const std::filesystem::path& temp_dir) {
  auto mt = ParseMediaType(content_type);
  if (mt && mt->type == "multipart/form-data") {
    auto it = mt->params.find("boundary");
    if (it == mt->params.end() || it->second.empty()) {
      return Err("no multipart boundary param in Content-Type");
    }
    return ParseMultipart(body, it->second, max_memory, temp_dir);
  }
  if (mt && mt->type == "application/x-www-form-urlencoded") {
    ASSIGN_OR_RETURN(std::string text, body.ReadAll());
    Form form;
    ASSIGN_OR_RETURN(form.values, ParseQueryStrict(text));
    return form;
  }
  // Also reached when the media type couldn't be parsed, as with an empty Content-Type.
  return Err("request Content-Type isn't multipart/form-data or application/x-www-form-urlencoded");
}

}  // namespace common::http
