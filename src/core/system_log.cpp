#include "core/system_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace ergovant {

namespace {

bool digits(std::string_view s, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "YYYY-MM-DD HH:MM:SS [LEVEL] logger - message": fills entry and returns true when the line has
// that form.
bool parse_record(std::string_view line, LogEntry& entry) {
    if (line.size() < 24 || !digits(line, 0, 4) || line[4] != '-' || !digits(line, 5, 2) || line[7] != '-' ||
        !digits(line, 8, 2) || line[10] != ' ' || !digits(line, 11, 2) || line[13] != ':' ||
        !digits(line, 14, 2) || line[16] != ':' || !digits(line, 17, 2) || line[19] != ' ' || line[20] != '[')
        return false;
    const std::size_t close = line.find(']', 21);
    if (close == std::string_view::npos) return false;
    const std::string_view level = line.substr(21, close - 21);
    const int rank = log_level_rank(level);
    if (rank < 0 || close + 1 >= line.size() || line[close + 1] != ' ') return false;
    const std::size_t dash = line.find(" - ", close + 2);
    if (dash == std::string_view::npos) return false;
    entry.timestamp = line.substr(0, 19);
    entry.level_rank = rank;
    entry.logger = line.substr(close + 2, dash - close - 2);
    entry.message = line.substr(dash + 3);
    return true;
}

std::uint64_t file_id(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Bytes [from, from + count) of a file.
std::string read_bytes(const std::string& path, std::uint64_t from, std::uint64_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(from));
    std::string data(count, '\0');
    in.read(data.data(), static_cast<std::streamsize>(count));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_folded(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return lower(a) == lower(b); }) != haystack.end();
}

}  // namespace

const std::vector<std::string>& log_levels() {
    static const std::vector<std::string> levels = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    return levels;
}

int log_level_rank(std::string_view level) {
    const auto& levels = log_levels();
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i] == level) return static_cast<int>(i);
    return -1;
}

void SystemLogReader::parse_into(std::string_view text, std::vector<LogEntry>& entries, LogTexts& texts) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        LogEntry entry;
        if (parse_record(line, entry)) {
            entries.push_back(std::move(entry));
        } else if (!entries.empty()) {
            std::string_view& message = entries.back().message;
            // Usually the line follows its record in the same text, after one line break: the view
            // grows over it. (A text ends in '\0', never '\n', so a message ending its text is not
            // taken for one followed by the line.)
            const char* after = message.data() + message.size();
            if (!message.empty() && after[0] == '\n' && after + 1 == line.data()) {
                message = std::string_view(message.data(), message.size() + 1 + line.size());
            } else {
                auto joined = std::make_shared<std::string>();
                joined->reserve(message.size() + 1 + line.size());
                joined->append(message).append(1, '\n').append(line);
                message = *joined;
                texts.push_back(std::move(joined));
            }
        } else if (!line.empty()) {
            entry.message = line;
            entries.push_back(std::move(entry));
        }
    }
}

LogRead SystemLogReader::read_all(const std::string& log_file, int rotated_files) {
    LogRead read;
    // Newest first while counting, so that the limit leaves out the oldest bytes.
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::uint64_t budget = MAX_TOTAL_BYTES;
    for (int i = 0; i <= std::min(rotated_files, MAX_ROTATED_FILES) && budget > 0; ++i) {
        const std::string path = i == 0 ? log_file : log_file + "." + std::to_string(i);
        const std::uint64_t size = file_size(path);
        if (size == 0 && i > 0) continue;
        files.emplace_back(path, std::min(size, budget));
        budget -= std::min(size, budget);
    }
    // Records of this program's log run about a hundred bytes; reserving for that saves the copies
    // (and the doubled peak) of a growing vector, and the rare longer log only grows it once or twice.
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.second;
    read.entries.reserve(static_cast<std::size_t>(total / 100));
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const auto& [path, take] = *it;
        const std::uint64_t size = file_size(path);
        const std::uint64_t from = size - std::min(size, take);
        auto data = std::make_shared<const std::string>(read_bytes(path, from, size - from));
        if (data->empty()) continue;
        read.bytes += data->size();
        read.files.push_back(path);
        read.texts.push_back(data);
        std::string_view text(*data);
        if (path == log_file) {
            // Only whole lines of the live file: its last line may be half written.
            const std::size_t last_break = text.rfind('\n');
            text = last_break == std::string_view::npos ? std::string_view{} : text.substr(0, last_break + 1);
            read.position = {from + text.size(), file_id(path)};
        }
        parse_into(text, read.entries, read.texts);
    }
    // A log of long records leaves little spare room; one of short ones (a vector grown past twice
    // its need) gives it back.
    if (read.entries.capacity() > read.entries.size() + read.entries.size() / 4) read.entries.shrink_to_fit();
    if (read.position.file_id == 0) read.position = {0, file_id(log_file)};
    return read;
}

std::optional<LogRead> SystemLogReader::read_new(const std::string& log_file, const LogPosition& position,
                                                 std::vector<LogEntry>& entries) {
    const std::uint64_t id = file_id(log_file);
    const std::uint64_t size = file_size(log_file);
    if (id != position.file_id || size < position.offset) return std::nullopt;
    LogRead read;
    read.position = position;
    if (size == position.offset) return read;
    auto data =
        std::make_shared<const std::string>(read_bytes(log_file, position.offset, size - position.offset));
    const std::size_t last_break = data->rfind('\n');
    if (last_break == std::string::npos) return read;
    read.texts.push_back(data);
    const std::string_view text(data->data(), last_break + 1);
    read.bytes = text.size();
    read.position.offset += text.size();
    // A continuation line at the start belongs to the last entry already shown.
    std::vector<LogEntry> added;
    if (!entries.empty()) added.push_back(entries.back());
    const std::size_t before = added.size();
    parse_into(text, added, read.texts);
    if (before == 1) {
        entries.back() = added.front();
        added.erase(added.begin());
    }
    read.entries = std::move(added);
    return read;
}

bool log_entry_matches(const LogEntry& e, const LogFilter& f) {
    if (f.min_level_rank >= 0 && e.level_rank < f.min_level_rank) return false;
    if (f.from && (e.timestamp.empty() || e.timestamp < *f.from)) return false;
    if (f.to && (e.timestamp.empty() || e.timestamp >= *f.to)) return false;
    if (f.logger && !f.logger->empty() && !contains_folded(e.logger, *f.logger)) return false;
    if (f.text && !f.text->empty() && !contains_folded(e.message, *f.text)) return false;
    return true;
}

}  // namespace ergovant
