// The command line every sysop tool shares.
#include "tools/cli/options.h"


#include "app/version.h"
#include "tools/cli/standard_output.h"
#include "platform/std_streams.h"

namespace tools {

// Turns a tool's arguments into CommonOptions and carries out what those options ask for. Parsing
// prints nothing: a malformed option is kept in `error`, and unknown arguments stay in `rest`,
// from which a tool may take its own options. What is left goes to folder_command_line(), which
// answers help or version, reports the first error, or yields the folder. reader_may_open() and
// exclusion_of() then apply the wait, quiet and exclusive settings.
CommonOptions parse_common_options(int argc, char** argv) {
    CommonOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "-d" || a == "--dictionary") {
            if (i + 1 >= argc) {
                o.error = a + " needs a dictionary file name";
                return o;
            }
            o.dictionary = argv[++i];
        } else if (a.rfind("--dictionary=", 0) == 0) {
            o.dictionary = a.substr(13);
        } else if (a == "--wait" || a.rfind("--wait=", 0) == 0) {
            // "--wait=30" is longer than six characters, so substr(7) gives "30"; a bare "--wait"
            // uses up the next argument, and as the last argument it leaves n empty, which the
            // digit check refuses.
            std::string n = a.size() > 6 ? a.substr(7) : (i + 1 < argc ? std::string(argv[++i]) : std::string());
            // Six digits at most keep the value at or below 999999, so std::stoi can neither
            // overflow nor throw.
            const bool digits = !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                o.error = "--wait needs a number of seconds";
                return o;
            }
            o.wait_seconds = std::stoi(n);
        } else if (a == "--exclusive") {
            o.exclusive = true;
        } else {  // operands, and options of the tool itself
            o.rest.push_back(a);
        }
    }
    // Reached by "--dictionary=" or an empty argument after -d.
    if (o.dictionary.empty()) o.error = "the dictionary name is empty";
    return o;
}

bool take_quiet(std::vector<std::string>& arguments) {
    bool quiet = false;
    for (auto a = arguments.begin(); a != arguments.end();)
        if (*a == "--quiet") {
            quiet = true;
            // erase() returns the element after the removed one, so only the other branch
            // advances; two --quiet in a row are both removed.
            a = arguments.erase(a);
        } else {
            ++a;
        }
    return quiet;
}

void write_error_lines(const std::string& prefix, const std::vector<std::string>& lines, bool quiet,
                       int exit_code) {
    if (quiet && exit_code == kExitOk) return;
    for (const auto& line : lines) platform::write_standard_error(prefix + line.c_str() + "\n");
}

change::Exclusion exclusion_of(const CommonOptions& o, const char* tool) {
    change::Exclusion e;
    e.wait_seconds = o.wait_seconds;
    e.exclusive = o.exclusive;
    const std::string prefix = std::string(tool) + ": ";
    const bool quiet = o.quiet;
    // The prefix and the flag are captured by value, so the notice stays usable after `o` and
    // `tool` are gone.
    e.notice = [prefix, quiet](const std::string& line) {
        if (!quiet) platform::write_standard_error(prefix + line + "\n");
    };
    return e;
}

bool reader_may_open(platform::FileSystem& fs, const std::string& folder, const CommonOptions& o, const char* tool) {
    const std::string prefix = std::string(tool) + ": ";
    std::string error;
    if (!change::wait_for_folder(fs, folder, o.wait_seconds, error)) {
        platform::write_standard_error(prefix + error + "\n");
        return false;
    }
    format::Catalog c;
    // A dictionary that cannot be loaded only skips the notice; the result is still true, and the
    // error text is not printed here.
    if (change::load_dictionary(fs, platform::join_path(folder, o.dictionary), c, error)) {
        const std::string notice = change::opened_elsewhere_notice(fs, folder, c, o.dictionary);
        if (!notice.empty() && !o.quiet) platform::write_standard_error(prefix + notice + "\n");
    }
    return true;
}

bool answered_help_or_version(const CommonOptions& o, const char* tool, const char* help, int& exit_code) {
    if (!o.help && !o.version) return false;
    StandardOutput out(tool);
    out.write(o.help ? std::string(help) : app::version_line(tool));
    exit_code = out.finish(kExitOk);
    return true;
}

bool folder_command_line(const CommonOptions& o, const char* tool, const char* help, std::string& folder,
                         int& exit_code) {
    if (answered_help_or_version(o, tool, help, exit_code)) return false;
    std::string why = o.error;
    for (const auto& a : o.rest)
        if (why.empty() && a.size() > 1 && a[0] == '-') why = "unknown option " + a;
    if (why.empty() && o.rest.size() > 1) why = "expected at most one folder";
    if (!why.empty()) {
        platform::write_standard_error(std::string(tool) + ": " + why.c_str() + "\nTry " + tool + " --help.\n");
        exit_code = kExitUsage;
        return false;
    }
    folder = o.rest.empty() ? "" : o.rest[0];
    return true;
}

}  // namespace tools
