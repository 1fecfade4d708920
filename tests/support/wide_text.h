// UTF-16 text of the system's state and calls as UTF-8, and back, for tests.
#pragma once

#include <string>

#include "platform/win32api.h"

namespace kestra_test {

inline std::string utf8(const WCHAR* text) {
    std::string out;
    if (!text) return out;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return out;
    out.resize((size_t)n);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize((size_t)n - 1);
    return out;
}

inline std::u16string wide(const std::string& text) {
    std::u16string out;
    if (text.empty()) return out;
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    out.resize((size_t)n);
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n);
    return out;
}

}  // namespace kestra_test
