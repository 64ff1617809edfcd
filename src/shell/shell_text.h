#pragma once
// What the shell's files share to write: Qt's text from ours, and the shell's lines on the log.
#include <QString>

#include <cstdio>
#include <string>

namespace varnela::shell {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

inline void log_line(const std::string& text) { std::fprintf(stderr, "[shell] %s\n", text.c_str()); }

}  // namespace varnela::shell
