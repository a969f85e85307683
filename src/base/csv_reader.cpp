/*
 * Parses CSV records one physical line at a time. read_line pulls a line, counts its lines and
 * bytes and strips its CR. next walks that line with a quoted or unquoted state and keeps pulling
 * lines while a quote is still open. The counters back first_line, last_line and bytes_read;
 * guess_separator and is_valid_utf8 work apart from any reader.
 */
#include "base/csv_reader.h"

namespace ergovant {

bool CsvReader::read_line() {
    if (!std::getline(in_, line_)) {
        // A last line without a line break still counts; getline reports it as read.
        return false;
    }
    ++lines_;
    // The line break is counted only when getline stopped at one; eof is set when the last line
    // had none. A CR stripped below still counts as its byte.
    bytes_ += line_.size() + (in_.eof() ? 0 : 1);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
}

bool CsvReader::next(std::vector<std::string>& fields) {
    if (!read_line()) return false;
    // Set after the record's first line is read, so it names where the record starts even when
    // quoted breaks pull in more lines.
    first_line_ = lines_;
    open_quote_ = false;
    std::size_t count = 0;
    // Hands out the next slot, reusing a string left from an earlier record; count tracks how many
    // slots this record uses.
    auto field = [&]() -> std::string& {
        if (count == fields.size()) fields.emplace_back();
        std::string& f = fields[count++];
        f.clear();
        return f;
    };
    // An empty line still yields one empty field.
    std::string* current = &field();
    bool quoted = false;
    for (;;) {
        const std::string_view line = line_;
        std::size_t i = 0;
        while (i < line.size()) {
            if (quoted) {
                const std::size_t quote = line.find('"', i);
                if (quote == std::string_view::npos) {
                    current->append(line.substr(i));
                    i = line.size();
                    break;
                }
                current->append(line.substr(i, quote - i));
                // A doubled quote inside quotes is one literal quote: a,"b""c",d gives the fields
                // a, b"c and d.
                if (quote + 1 < line.size() && line[quote + 1] == '"') {
                    current->push_back('"');
                    i = quote + 2;
                } else {
                    quoted = false;
                    i = quote + 1;
                }
                continue;
            }
            // Outside quotes: plain text up to the next separator or quote. A quote opens a quoted
            // part wherever it stands; text after a closing quote is kept, as spreadsheets do.
            std::size_t stop = i;
            while (stop < line.size() && line[stop] != separator_ && line[stop] != '"') ++stop;
            current->append(line.substr(i, stop - i));
            i = stop;
            if (i == line.size()) break;
            if (line[i] == '"') {
                quoted = true;
            } else {
                current = &field();
            }
            // Steps past the separator or opening quote just handled.
            ++i;
        }
        if (!quoted) break;
        // A line break inside quotes belongs to the field; the record goes on on the next line.
        if (!read_line()) {
            // The stream ended inside quotes: the record is still returned with what was gathered,
            // and the flag tells the caller.
            open_quote_ = true;
            break;
        }
        current->push_back('\n');
    }
    // Drops strings left over from a longer earlier record, so the vector holds exactly this
    // record's fields.
    fields.resize(count);
    return true;
}

char CsvReader::guess_separator(std::string_view header_line) {
    int commas = 0;
    int semicolons = 0;
    bool quoted = false;
    for (const char c : header_line) {
        // Each quote toggles the state, so a doubled quote leaves it as it was.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ',')
            ++commas;
        else if (!quoted && c == ';')
            ++semicolons;
    }
    // A tie, including a line with neither, gives ','.
    return semicolons > commas ? ';' : ',';
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        // Lead bytes 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) and 0xF5 upward
        // fall to the else and fail.
        if (b >= 0xc2 && b <= 0xdf) {
            len = 2;
            cp = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
            len = 3;
            cp = b & 0x0f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text fails.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Rejects overlong three- and four-byte forms, values past U+10FFFF and UTF-16 surrogates;
        // E0 80 80, for example, decodes to 0 and fails.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

}  // namespace ergovant
