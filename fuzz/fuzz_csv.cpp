// The CSV reader of `ergovant import readings`: whatever bytes it is given, every record it reads
// written back with each field quoted reads again as the same fields (a CRLF inside a quoted field
// reading as LF), and its UTF-8 check agrees with the decoder of the text helpers.
//
// Input: one byte choosing the separator (even ',', odd ';'), then the CSV text.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/csv_reader.h"
#include "fuzz_check.h"

using namespace ergovant;

namespace {

std::vector<std::vector<std::string>> read_all(const std::string& text, char separator, bool& open_quote) {
    std::istringstream in(text);
    CsvReader reader(in, separator);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::int64_t last_line = 0;
    open_quote = false;
    while (reader.next(fields)) {
        FUZZ_CHECK(reader.first_line() == last_line + 1 && reader.last_line() >= reader.first_line());
        last_line = reader.last_line();
        FUZZ_CHECK(!fields.empty());
        // Only the last record can run into the end of the text.
        FUZZ_CHECK(!open_quote);
        open_quote = reader.open_quote();
        records.push_back(fields);
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char separator = data[0] % 2 == 0 ? ',' : ';';
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    FUZZ_CHECK(ergovant::is_valid_utf8(text) == fuzz::is_valid_utf8(text));

    bool open_quote = false;
    auto records = read_all(text, separator, open_quote);
    if (open_quote) records.pop_back();
    std::string written;
    for (const auto& record : records) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i) written += separator;
            written += '"';
            for (const char c : record[i]) written += c == '"' ? std::string("\"\"") : std::string(1, c);
            written += '"';
        }
        written += '\n';
    }
    // Written back, a field's CR before LF ends a line inside quotes, which reads as LF alone.
    for (auto& record : records)
        for (auto& field : record)
            for (std::size_t at = field.find("\r\n"); at != std::string::npos; at = field.find("\r\n", at))
                field.erase(at, 1);
    bool again_open = false;
    const auto again = read_all(written, separator, again_open);
    FUZZ_CHECK(!again_open && again == records, written);
    return 0;
}
