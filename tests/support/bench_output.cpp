#include "tests/support/bench_output.hpp"

#include <charconv>
#include <functional>
#include <span>
#include <utility>

#include <fmt/format.h>

namespace gorlet::test {
namespace {

// A cursor over one line that consumes expected pieces in order.
class LineReader {
public:
    explicit LineReader(std::string_view line) : rest_(line) {}

    bool literal(std::string_view piece) {
        if (!rest_.starts_with(piece)) return false;
        rest_.remove_prefix(piece.size());
        return true;
    }

    // Decimal digits, at least `min_digits` of them, and no more than `max_digits`.
    template <class T>
    bool number(T& value, std::size_t min_digits = 1, std::size_t max_digits = 20) {
        std::size_t digits = 0;
        while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') ++digits;
        if (digits < min_digits || digits > max_digits) return false;
        auto [end, error] = std::from_chars(rest_.data(), rest_.data() + digits, value);
        if (error != std::errc{}) return false;
        rest_.remove_prefix(digits);
        return true;
    }

    // S "." MMM "_" UUU "_" NNN " sec", S with at least two digits.
    bool duration(SummaryDuration& value) {
        std::uint32_t millis = 0, micros = 0, nanos = 0;
        if (!(number(value.seconds, 2) && literal(".") && number(millis, 3, 3) && literal("_") &&
              number(micros, 3, 3) && literal("_") && number(nanos, 3, 3) && literal(" sec"))) {
            return false;
        }
        value.nanos = millis * 1'000'000 + micros * 1000 + nanos;
        return true;
    }

    // A count right-aligned in six characters, padded with "_".
    bool padded_count(std::uint64_t& value) {
        std::size_t padding = 0;
        while (padding < rest_.size() && rest_[padding] == '_') ++padding;
        rest_.remove_prefix(padding);
        const std::size_t before = rest_.size();
        if (!number(value)) return false;
        const std::size_t width = padding + (before - rest_.size());
        return padding == 0 ? width >= 6 : width == 6;
    }

    [[nodiscard]] bool done() const { return rest_.empty(); }
    [[nodiscard]] std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

std::expected<std::vector<MarkRecord>, std::string> parse_batch(std::string_view line) {
    LineReader reader(line);
    if (!reader.literal("MARK_BUFFER: [")) return std::unexpected("missing \"MARK_BUFFER: [\"");
    std::vector<MarkRecord> records;
    do {
        MarkRecord record;
        for (std::size_t i = 0; i < MarkRecord::labels.size(); ++i) {
            const std::string prefix = fmt::format("{}{} = ", i == 0 ? "{ " : ", ", MarkRecord::labels[i]);
            if (!reader.literal(prefix) || !reader.number(record.nanos[i])) {
                return std::unexpected(fmt::format("record {}: bad field {} at \"{:.40}\"", records.size(),
                                                   MarkRecord::labels[i], reader.rest()));
            }
        }
        if (!reader.literal(" }")) return std::unexpected(fmt::format("record {}: missing \" }}\"", records.size()));
        records.push_back(record);
    } while (reader.literal(", "));
    if (!reader.literal("]") || !reader.done()) {
        return std::unexpected(fmt::format("after record {}: expected \"]\" at \"{:.40}\"", records.size(),
                                           reader.rest()));
    }
    return records;
}

}  // namespace

std::uint64_t MarkRecord::sum_of_phases() const {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < nanos.size(); ++i) sum += nanos[i];
    return sum;
}

std::size_t BenchmarkOutput::record_count() const {
    std::size_t count = 0;
    for (const auto& batch : batches) count += batch.size();
    return count;
}

namespace {

std::expected<std::vector<std::string_view>, std::string> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::unexpected("output does not end with a newline");
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The batch lines from `at` on, up to the first line that is none; `at` ends
// on that line.
std::expected<std::vector<std::vector<MarkRecord>>, std::string> read_batches(
    std::span<const std::string_view> lines, std::size_t& at) {
    std::vector<std::vector<MarkRecord>> batches;
    for (; at < lines.size() && lines[at].starts_with("MARK_BUFFER: "); ++at) {
        auto batch = parse_batch(lines[at]);
        if (!batch) return std::unexpected(fmt::format("line {}: {}", at + 1, batch.error()));
        batches.push_back(std::move(*batch));
    }
    return batches;
}

}  // namespace

std::expected<std::vector<std::vector<MarkRecord>>, std::string> parse_record_batches(std::string_view text) {
    const auto lines = split_lines(text);
    if (!lines) return std::unexpected(lines.error());
    std::size_t at = 0;
    auto batches = read_batches(*lines, at);
    if (batches && at != lines->size()) {
        return std::unexpected(fmt::format("line {}: not a batch line: \"{}\"", at + 1, (*lines)[at]));
    }
    return batches;
}

std::expected<BenchmarkOutput, std::string> parse_benchmark_output(std::string_view text) {
    const auto split = split_lines(text);
    if (!split) return std::unexpected(split.error());
    const std::vector<std::string_view>& lines = *split;

    BenchmarkOutput output;
    std::size_t at = 0;
    auto batches = read_batches(lines, at);
    if (!batches) return std::unexpected(batches.error());
    output.batches = std::move(*batches);

    auto empty = [](LineReader&) { return true; };
    auto span = [](std::string_view header, SummaryDuration& value) {
        return std::function<bool(LineReader&)>([header, &value](LineReader& reader) {
            return reader.literal(header) && reader.literal("\t") && reader.duration(value);
        });
    };
    auto loop = [&output](LineReader& reader) {
        return reader.literal("    loop\t") && reader.duration(output.loop) && reader.literal("\t(") &&
               reader.padded_count(output.iterations) && reader.literal(" iterations/") &&
               reader.duration(output.per_iteration) && reader.literal(" per iteration)");
    };
    const std::array<std::pair<std::string_view, std::function<bool(LineReader&)>>, 9> summary{{
        {"empty", empty},
        {"preinit", span(" preinit", output.preinit)},
        {"init", span("    init", output.init)},
        {"upload", span("  upload", output.upload)},
        {"loop", loop},
        {"cleanup", span(" cleanup", output.cleanup)},
        {"empty", empty},
        {"total", span("   total", output.total)},
        {"empty", empty},
    }};
    for (const auto& [what, parse] : summary) {
        if (at >= lines.size()) return std::unexpected(fmt::format("missing the {} line", what));
        LineReader reader(lines[at]);
        if (!parse(reader) || !reader.done()) {
            return std::unexpected(fmt::format("line {}: not a valid {} line: \"{}\"", at + 1, what, lines[at]));
        }
        ++at;
    }
    if (at != lines.size()) return std::unexpected(fmt::format("line {}: unexpected text after the summary", at + 1));
    return output;
}

}  // namespace gorlet::test
