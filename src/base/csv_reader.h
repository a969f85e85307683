#pragma once
// Records of a CSV text read one at a time from a stream: fields split at one separator character,
// a field in double quotes may hold the separator, line breaks and doubled quotes (""), records end
// at LF or CRLF (a line break inside quotes reads as LF). Reads as it goes, so a file of millions
// of lines never sits in memory whole.
//
// Not thread-safe; one reader per stream. The stream is read in binary: bytes are passed through
// as they are (checking the encoding is the caller's business).

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace ergovant {

class CsvReader {
public:
    explicit CsvReader(std::istream& in, char separator = ',') : in_(in), separator_(separator) {}

    void set_separator(char separator) { separator_ = separator; }
    char separator() const { return separator_; }

    // The next record's fields (the vector's strings are reused, so reading a record allocates
    // nothing once they have grown); false at the end of the stream.
    bool next(std::vector<std::string>& fields);

    // Where the record last read began and ended (1-based line numbers; they differ when a quoted
    // field held a line break).
    std::int64_t first_line() const { return first_line_; }
    std::int64_t last_line() const { return lines_; }
    // The record ended inside a quoted field (the stream ended before its closing quote).
    bool open_quote() const { return open_quote_; }
    // Bytes consumed so far, line breaks included (for progress).
    std::uint64_t bytes_read() const { return bytes_; }

    // The separator a header line uses: ';' when it has more semicolons than commas outside quotes,
    // else ','.
    static char guess_separator(std::string_view header_line);

private:
    bool read_line();

    std::istream& in_;
    char separator_;
    std::string line_;
    std::int64_t lines_ = 0;
    std::int64_t first_line_ = 0;
    bool open_quote_ = false;
    std::uint64_t bytes_ = 0;
};

// Whether a text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace ergovant
