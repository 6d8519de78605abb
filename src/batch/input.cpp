#include "batch/input.hpp"

#include <string_view>

namespace {

// Large enough that reading costs few calls, small enough to be no memory.
constexpr size_t kChunkBytes = size_t{64} * 1024;

}  // namespace

CsvFileReader::CsvFileReader(FILE* file) : file_(file), buffer_(kChunkBytes) {}

CsvFileReader::CsvFileReader(FILE* file, std::string_view ahead) : CsvFileReader(file) {
  reader_.feed(ahead);
  if (file_ == nullptr) reader_.finish();
}

CsvFileReader::Step CsvFileReader::next(CsvRecord& record) {
  for (;;) {
    switch (reader_.next(record)) {
      case CsvReader::Step::Record:
        return Step::Record;
      case CsvReader::Step::End:
        return Step::End;
      case CsvReader::Step::Failed:
        return Step::Malformed;
      case CsvReader::Step::NeedInput:
        break;
    }
    const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (got > 0) {
      reader_.feed(std::string_view(buffer_.data(), got));
    } else if (std::ferror(file_)) {
      return Step::ReadError;
    } else {
      reader_.finish();
    }
  }
}
