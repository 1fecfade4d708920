// The progress of a long build, shown as one line rewritten in place on a
// terminal: files and bytes done of the total.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace kpack {

// True when standard error is a terminal (progress is shown only there).
bool stderrIsTerminal();

struct Amount {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// The regular files below `folder` and their sizes, as zipFolder takes them
// (links to folders are not followed); what cannot be read is left out.
Amount measureFolder(const std::filesystem::path& folder);

// "kestra-pack: 3 of 20 files, 1.5 of 12.0 MiB (12%)"
std::string progressText(const Amount& done, const Amount& total);

class ProgressLine {
public:
    // Draws the line at once, with nothing done yet.
    ProgressLine(std::FILE* out, const Amount& total);
    // Counts one file; redraws the line when `interval` has passed since it
    // was last drawn.
    void fileAdded(uint64_t bytes);
    // Draws the last state and ends the line.
    void finish();
    // A build that ends early ends the line, so that its message starts on a line of its own.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    static constexpr std::chrono::milliseconds interval{250};

private:
    void draw();

    std::FILE* out_;
    Amount total_;
    Amount done_;
    bool finished_ = false;
    size_t shown_ = 0;  // length of the text on the line now, to blank what a shorter one leaves
    std::chrono::steady_clock::time_point last_;
};

}  // namespace kpack
