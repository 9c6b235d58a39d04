// The Windows command line of a program and its arguments. Windows hands a
// program one string; its C runtime splits it back into arguments by fixed
// rules (spaces and tabs separate, double quotes group, backslashes escape a
// double quote only where they stand before one). Each argument is quoted
// so that it comes back exactly as given: never two arguments, never
// merged with its neighbour, never a different program. Portable, so that
// the rules are tested on every host.
#pragma once

#include <string>
#include <vector>

namespace platform {

// One argument as it must stand in a command line.
std::string quote_argument(const std::string& argument);

// The whole command line: the program (always in double quotes, as the
// runtime reads the program name without escapes) and each argument quoted.
// False, with nothing written, when the program path holds a double quote
// or any text holds a NUL: such a line cannot carry them.
bool build_command_line(const std::string& program, const std::vector<std::string>& arguments,
                        std::string& line);

}  // namespace platform
