#include "batch/input.hpp"

#include <string_view>

namespace {

// Large enough that reading costs few calls, small enough to be no memory.
constexpr size_t kChunkBytes = size_t{64} * 1024;

}  // namespace

CsvFileReader::CsvFileReader(FILE* file) : file_(file), buffer_(kChunkBytes) {}

CsvFileReader::Result CsvFileReader::next(CsvRecord& record) {
  for (;;) {
    switch (reader_.next(record)) {
      case CsvReader::Step::Record:
        return Result::Record;
      case CsvReader::Step::End:
        return Result::End;
      case CsvReader::Step::Failed:
        return Result::Malformed;
      case CsvReader::Step::NeedInput:
        break;
    }
    const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (got > 0) {
      reader_.feed(std::string_view(buffer_.data(), got));
    } else if (std::ferror(file_)) {
      return Result::ReadError;
    } else {
      reader_.finish();
    }
  }
}
