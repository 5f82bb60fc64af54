// The CSV file of an export, written to the export's sink as its rows come:
// the settings are checked and the name and the header record sent with
// the first row (or at the end, without rows), after which the records go
// out in parts of about 64 KiB, each converted into the file's encoding as
// it goes. The bytes are those of the whole text converted at once.
//
// The separator is the first character of `separator`, a comma for
// nullopt; a text that has none, or a character that cannot separate,
// fails as "setting csv_separator: ...". With `encoding` the text is
// converted into the encoding of that WHATWG label ("setting csv_encoding:
// unknown encoding label "X"" for a text that is no label), and a character
// the encoding cannot hold fails as charset::Encoder does. LF line ends.
//
// Thread-safety: belongs to its caller.
//
//   download::CsvFile file(out, name, d.csv_separator, d.csv_encoding, header);
//   for (...) RETURN_IF_ERROR(file.Row(fields));
//   RETURN_IF_ERROR(file.End());
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/charset/charset.h"
#include "common/csv/csv.h"
#include "muro/pkg/download/download.h"

namespace muro::download {

class CsvFile {
 public:
  // `out` must outlive the file.
  CsvFile(ExportSink& out, std::string name, std::optional<std::string> separator, std::optional<std::string> encoding,
          std::vector<std::string> header);
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  common::Status Row(const std::vector<std::string>& fields);
  // The records not sent yet, and the encoding's end.
  common::Status End();

 private:
  common::Status Open();
  common::Status Send();

  ExportSink& out_;
  std::string name_;
  std::optional<std::string> separator_;
  std::optional<std::string> encoding_;
  std::vector<std::string> header_;
  std::optional<common::csv::Writer> writer_;  // set once open
  std::optional<common::charset::Encoder> encoder_;
  std::string encoded_;
};

}  // namespace muro::download
