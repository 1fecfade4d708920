// The host desktop's one state record, reset(), the trace and the small
// text helpers that every other file of the layer uses.
#include "platform/host/desktop.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace host::detail {

namespace {

// Restores only the drives, working directory, module path and command line. reset() swaps in a
// freshly constructed Desktop first so that every other field starts from its initialiser.
void setDefaults(Desktop& d) {
    d.drives.clear();
    d.drives['Z'] = Drive{"/", DRIVE_FIXED, ""};
    char buffer[PATH_MAX];
    // If getcwd fails, for example on a path longer than PATH_MAX, the root "/" is used instead.
    std::string cwd = getcwd(buffer, sizeof buffer) ? buffer : "/";
    // Z: is "/", so the working directory is Z: followed by its own path.
    d.currentDirectory = "Z:";
    for (char c : cwd) d.currentDirectory += c == '/' ? '\\' : c;
    // A size of 2 (a bare "Z:") comes from an empty cwd, so the result always names a folder, at
    // least "Z:\".
    if (d.currentDirectory == "Z:\\" || d.currentDirectory.size() == 2) d.currentDirectory = "Z:\\";
    d.modulePath = "Z:\\kestra-sfx.exe";
    std::string line = "\"Z:\\kestra-sfx.exe\"";
    // The line is stored with its terminating zero so its data can be handed out as a C string.
    d.commandLine.assign(line.begin(), line.end());
    d.commandLine.push_back('\0');
}

}  // namespace

Desktop& desk() {
    // Allocated once and never deleted, so the state outlives static destruction. The defaults are
    // applied on first use.
    static Desktop* desktop = [] {
        Desktop* d = new Desktop();
        setDefaults(*d);
        return d;
    }();
    return *desktop;
}

void traceLine(const std::string& line) { desk().trace.push_back(line); }

std::string windowLabel(HWND window) {
    // known is checked before any field is read, so an unknown handle is never dereferenced.
    // Dialogs and boxes get "".
    if (!window || !desk().known.count(window) || window->kind != HostWindow::Control) return "";
    return " " + std::to_string(window->id);
}

std::string shownText(HWND window, const char* text) {
    if (window && desk().known.count(window) && window->kind == HostWindow::Control &&
        window->type == HostWindow::Edit && (window->style & ES_PASSWORD))
        return "(password)";
    return escapeText(text);
}

std::string escapeText(const char* text) {
    std::string out;
    if (!text) return "(null)";
    // Bytes 0x80 and above pass through unchanged; only bytes below 0x20 are escaped, so 0x07
    // becomes \x07.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p == '\n') {
            out += "\\n";
        } else if (*p == '\r') {
            out += "\\r";
        } else if (*p == '\t') {
            out += "\\t";
        } else if (*p < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", *p);
            out += code;
        } else {
            out += (char)*p;
        }
    }
    return out;
}

std::string hex(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

std::string number(intptr_t value) {
    // A value fits if it lies anywhere from INT32_MIN to UINT32_MAX: -1 prints "-1" and 4294967295
    // prints itself, while a 64-bit address prints "ptr".
    if (value < INT32_MIN || value > (intptr_t)UINT32_MAX) return "ptr";
    return std::to_string((long long)value);
}

std::string upper(std::string text) {
    for (char& c : text) c = (char)std::toupper((unsigned char)c);
    return text;
}

bool equalNoCase(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

DWORD copyOut(const std::string& text, LPSTR buffer, DWORD size) {
    // The buffer needs room for the zero. With "abc", a size of 4 copies and returns 3, while a
    // size of 3 copies nothing and returns 4.
    if (!buffer || size <= text.size()) return (DWORD)text.size() + 1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return (DWORD)text.size();
}

}  // namespace host::detail

namespace host {

using namespace detail;

void reset() {
    Desktop& d = desk();
    // Files and memory are released while the old state still lists them. The swap then hands
    // every other old field, trace included, to `fresh`, which is destroyed on return.
    resetFiles();
    resetMemory();
    Desktop fresh;
    std::swap(d, fresh);  // the old windows, timers and scripts go with `fresh`
    setDefaults(d);
}

void setModulePath(const std::string& windowsPath) { desk().modulePath = windowsPath; }

void setCommandLine(const std::string& commandLine) {
    desk().commandLine.assign(commandLine.begin(), commandLine.end());
    desk().commandLine.push_back('\0');
}

void setCodePage(UINT acp) { desk().codePage = acp; }
void setUiLanguage(WORD langId) { desk().uiLanguage = langId; }
void setVersion(DWORD version) { desk().version = version; }
void setShiftDown(bool down) { desk().shiftDown = down; }

const std::vector<std::string>& trace() { return desk().trace; }
void clearTrace() { desk().trace.clear(); }
void setTracing(bool on) { desk().tracing = on; }

unsigned count(const std::string& tracePrefix) {
    unsigned n = 0;
    for (const std::string& line : desk().trace) {
        // A line counts when it begins with tracePrefix, so an empty prefix counts every line.
        if (line.compare(0, tracePrefix.size(), tracePrefix) == 0) n++;
    }
    return n;
}

}  // namespace host
