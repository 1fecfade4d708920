/*
 * Counts the regular files and bytes below a folder, formats a done-of-total line, and redraws
 * that line in place with a carriage return. ProgressLine draws on construction, on fileAdded once
 * `interval` has passed since the last draw, and on finish, which also ends the line. The
 * destructor ends the line itself only when finish was not called.
 */
#include "builder/progress_line.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kpack {

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

Amount measureFolder(const fs::path& folder) {
    Amount total;
    std::error_code error;
    // An error at any point stops the walk quietly: a folder that cannot be opened yields zero,
    // and a later failure keeps what was counted so far.
    fs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored)) {
            uintmax_t size = it->file_size(ignored);
            ++total.files;
            // A file whose size cannot be read still counts as a file but adds no bytes.
            if (!ignored) total.bytes += size;
        }
    }
    return total;
}

namespace {

// Both amounts in the unit that suits the total.
std::string byteAmounts(uint64_t done, uint64_t total) {
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
    if (total < 1024) return std::to_string(done) + " of " + std::to_string(total) + " bytes";
    double scale = 1024;
    int unit = 0;
    // Takes the largest unit the total reaches. For a total of 5,000,000 bytes, 5,000,000 ≥
    // 1,048,576 moves to MiB, and 5,000,000 < 1,073,741,824 stops there, giving "4.8" MiB.
    while (unit < 3 && total >= scale * 1024) {
        scale *= 1024;
        ++unit;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.1f of %.1f %s", done / scale, total / scale, UNITS[unit]);
    return text;
}

}  // namespace

std::string progressText(const Amount& done, const Amount& total) {
    std::string text = "kestra-pack: " + std::to_string(done.files) + " of " + std::to_string(total.files) +
                       " files, " + byteAmounts(done.bytes, total.bytes);
    if (total.bytes > 0) {
        // Files may grow while they are read; never show more than all.
        uint64_t percent = done.bytes >= total.bytes ? 100 : done.bytes * 100 / total.bytes;
        text += " (" + std::to_string(percent) + "%)";
    }
    return text;
}

ProgressLine::ProgressLine(std::FILE* out, const Amount& total) : out_(out), total_(total) { draw(); }

void ProgressLine::fileAdded(uint64_t bytes) {
    ++done_.files;
    done_.bytes += bytes;
    if (std::chrono::steady_clock::now() - last_ >= interval) draw();
}

void ProgressLine::finish() {
    draw();
    std::fputc('\n', out_);
    std::fflush(out_);
    finished_ = true;
}

ProgressLine::~ProgressLine() {
    if (finished_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
}

void ProgressLine::draw() {
    std::string text = progressText(done_, total_);
    size_t length = text.size();
    // A carriage return goes back to the line's start without clearing it, so blanks cover the
    // tail of a longer text drawn before.
    if (length < shown_) text.append(shown_ - length, ' ');
    std::fprintf(out_, "\r%s", text.c_str());
    std::fflush(out_);
    shown_ = length;
    last_ = std::chrono::steady_clock::now();
}

}  // namespace kpack
