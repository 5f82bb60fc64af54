// Form bodies: multipart/form-data (fields and uploaded files) and
// application/x-www-form-urlencoded (fields).
//
// A multipart form keeps at most `max_memory` bytes of file contents in
// memory (together with the fields read so far); a file that does not fit
// goes to a temporary file in `temp_dir`, removed when its FilePart (and so
// the Form) is destroyed. Field values always stay in memory and may take at
// most `max_memory` bytes in all ("multipart: message too large").
//
// Thread-safety: parsing is a pure function of the body; a Form is read by
// any number of threads once made.
//
//   ASSIGN_OR_RETURN(Form form, ParseForm(req.body, req.headers.Get("Content-Type"),
//                                         kDefaultFormMemory, temp_dir));
//   std::string page = form.values.Get("PAGE");
//   for (const FilePart& f : form.files["P1_UPLOAD"]) { ASSIGN_OR_RETURN(auto bytes, f.ReadAll()); }
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/http/body.h"
#include "common/http/headers.h"
#include "common/http/url.h"

namespace common::http {

// 32 MiB: what a page submission keeps in memory.
inline constexpr std::uint64_t kDefaultFormMemory = std::uint64_t{32} << 20;

// One uploaded file.
class FilePart {
 public:
  FilePart(std::string filename, std::string content_type, Headers headers, std::string memory,
           std::unique_ptr<TempFile> file);
  FilePart(FilePart&&) noexcept;
  FilePart& operator=(FilePart&&) noexcept;
  ~FilePart();

  // The file name as the browser sent it.
  const std::string& filename() const { return filename_; }
  // The part's Content-Type; empty when the part had none.
  const std::string& content_type() const { return content_type_; }
  // Every header of the part.
  const Headers& headers() const { return headers_; }

  std::uint64_t size() const;
  bool spilled() const { return file_ != nullptr; }
  // The temporary file holding the content; empty when kept in memory.
  std::filesystem::path file_path() const;
  Result<std::string> ReadAll() const;

 private:
  std::string filename_;
  std::string content_type_;
  Headers headers_;
  std::string memory_;
  std::unique_ptr<TempFile> file_;
};

struct Form {
  // Fields (parts without a file name) in arrival order.
  Values values;
  // Files by field name, each list in arrival order.
  std::map<std::string, std::vector<FilePart>> files;
};

// A media type ("multipart/form-data; boundary=x") split into its type (in
// lower case) and parameters (names in lower case, quoted values unquoted).
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
Result<MediaType> ParseMediaType(std::string_view text);

// Parses a multipart/form-data body with the given boundary. Parts without
// a form-data Content-Disposition name are skipped; a part whose filename
// parameter is present and not empty is a file, any other part a field.
Result<Form> ParseMultipart(const Body& body, std::string_view boundary, std::uint64_t max_memory,
                            const std::filesystem::path& temp_dir);

// Parses a body by its Content-Type: multipart/form-data (boundary taken from
// the type) or application/x-www-form-urlencoded (a bad escape fails it); any
// other or missing type is the error "request Content-Type isn't
// multipart/form-data or application/x-www-form-urlencoded".
Result<Form> ParseForm(const Body& body, std::string_view content_type, std::uint64_t max_memory,
                       const std::filesystem::path& temp_dir);

}  // namespace common::http
