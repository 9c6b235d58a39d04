// Quoting arguments for a Windows command line.
#include "platform/command_line.h"

namespace platform {

std::string quote_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and the quote escaped.
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so they stay literal.
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

bool build_command_line(const std::string& program, const std::vector<std::string>& arguments,
                        std::string& line) {
    if (program.find('"') != std::string::npos || program.find('\0') != std::string::npos) return false;
    std::string out = "\"" + program + "\"";
    for (const std::string& a : arguments) {
        if (a.find('\0') != std::string::npos) return false;
        out += ' ';
        out += quote_argument(a);
    }
    line = out;
    return true;
}

}  // namespace platform
