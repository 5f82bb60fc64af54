/*
 * Writes an export's records as CSV text and passes them to the sink in parts. The first Row, or
 * End when there were no rows, runs Open, which checks the settings, names the file and writes the
 * header. Row gathers text until Send passes it on, through the encoder if there is one. End must
 * come last, since it sends the remainder.
 */
#include "muro/pkg/download/csv_file.h"

#include <utility>

namespace muro::download {
namespace {

// The text gathered before it goes out.
constexpr size_t kPart = 64 * 1024;

}  // namespace

CsvFile::CsvFile(ExportSink& out, std::string name, std::optional<std::string> separator,
                 std::optional<std::string> encoding, std::vector<std::string> header)
    : out_(out),
      name_(std::move(name)),
      separator_(std::move(separator)),
      encoding_(std::move(encoding)),
      header_(std::move(header)) {}

// Both settings are checked before the sink gets the name, so a bad one fails with nothing sent.
// writer_ is set only after the checks and marks the file as open.
common::Status CsvFile::Open() {
  char32_t separator = U',';
  if (separator_) {
    common::Result<char32_t> first = common::csv::FirstCodePoint(*separator_);
    if (!first) return common::Wrapf(first.error(), "setting csv_separator");
    separator = *first;
  }
  common::Result<common::csv::Writer> w = common::csv::Writer::New(separator);
  if (!w) return common::Wrapf(w.error(), "setting csv_separator");
  if (encoding_) {
    std::optional<common::charset::Encoding> e = common::charset::Lookup(*encoding_);
    if (!e) return common::Errf("setting csv_encoding: unknown encoding label \"{}\"", *encoding_);
    encoder_.emplace(*e);
  }
  writer_.emplace(std::move(*w));
  out_.Name(std::move(name_));
  writer_->Write(header_);
  return common::Ok();
}

common::Status CsvFile::Row(const std::vector<std::string>& fields) {
  if (!writer_) RETURN_IF_ERROR(Open());
  writer_->Write(fields);
  // Tested after a whole record, so a part may exceed kPart by up to that record.
  if (writer_->text().size() < kPart) return common::Ok();
  return Send();
}

common::Status CsvFile::Send() {
  if (!encoder_) {
    RETURN_IF_ERROR(out_.Write(writer_->text()));
    writer_->Clear();
    return common::Ok();
  }
  encoded_.clear();
  RETURN_IF_ERROR(encoder_->Add(writer_->text(), encoded_));
  writer_->Clear();
  return out_.Write(encoded_);
}

common::Status CsvFile::End() {
  if (!writer_) RETURN_IF_ERROR(Open());
  RETURN_IF_ERROR(Send());
  if (!encoder_) return common::Ok();
  encoded_.clear();
  // A stateful encoding such as ISO-2022-JP may need closing bytes after the last character, which
  // only Finish can give.
  RETURN_IF_ERROR(encoder_->Finish(encoded_));
  if (encoded_.empty()) return common::Ok();
  return out_.Write(encoded_);
}

}  // namespace muro::download
