// Running a program to its end with its standard output captured.
#include "support/program_run.h"

#include "support/child_program.h"
#include "support/temp_dir.h"

namespace kvtest {

// Both runners start a child, close its input at once so that nothing waits on standard input, and
// append its output block by block until a read returns zero or less. Only then do they wait for
// the exit code. A failed start returns early, with started false and exit_code still -1.
ProgramRun run_in_folder(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder) {
    ProgramRun run;
    ChildProgram child;
    if (!child.start(program, arguments, folder)) return run;
    run.started = true;
    child.close_input();
    char buf[4096];
    for (long n; (n = child.read(buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
    run.exit_code = child.wait();
    return run;
}

ProgramRun run_captured(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& folder) {
    TempDir scratch;
    ProgramRun run;
    ChildProgram child;
    // Errors go to a file, which leaves a single stream to read here. It is read after the wait
    // and before scratch deletes its folder.
    if (!child.start(program, arguments, folder, scratch.file("err"))) return run;
    run.started = true;
    child.close_input();
    char buf[4096];
    for (long n; (n = child.read(buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
    run.exit_code = child.wait();
    run.errors = read_text(scratch.file("err"));
    return run;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (quoted) {
            if (c == '\'') quoted = false;
            else word += c;
        } else if (c == '\'') {
            // An opening quote already counts as a word, so '' gives an empty word, and a'b c'd
            // gives the single word ab cd.
            quoted = in_word = true;
        } else if (c == ' ') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

}  // namespace kvtest
