// Converting a message file of a million lines into UTI messages, against
// copying the same bytes from file to file through the same file layer. The
// conversion is a streaming job and should run at a good fraction of the
// copy's speed; the ratio of the two times is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kvutimsg/uti_writer.h"
#include "platform/file_system.h"
#include "platform/text_stream.h"

namespace {

// Times the conversion of a generated message file and a plain block copy of the same file, then
// prints how the two compare. Both benchmarks take their input from one shared Files object, which
// is built on first use and removes its folder at exit. RatioReporter keeps the time of each
// successful run while the usual table is printed. main reads those times after the runs and
// divides one by the other.
constexpr int kLines = 1000000;

struct Files {
    std::filesystem::path dir;
    std::string messages, uti, copy;
    long long message_bytes = 0;
    long long uti_bytes = 0;

    Files() {
        // The random number keeps runs that share the temporary directory out of each other's
        // folders.
        dir = std::filesystem::temp_directory_path() / ("kvbench-convert-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        messages = (dir / "VAROZIVU.1").string();
        uti = (dir / "_AROZIVU.1").string();
        copy = (dir / "COPY.1").string();
        platform::TextWriter w;
        // When the file cannot be created, message_bytes stays 0 and the benchmarks find out for
        // themselves when they try to open it.
        if (!w.create(platform::host_file_system(), messages)) return;
        for (int i = 0; i < kLines; ++i) {
            int kind = 1 + i % 10;
            // Every twentieth line has a kind that writes nothing.
            if (i % 20 == 19) kind = 12;
            // Fields are separated by backspace characters. Every third line carries a second
            // description; the others end in an empty field.
            w.print("%d\bUSER NUMBER %d\bSENDER %d\b01-02-93\b12:34\bFILE%04d.ZIP\bDescription of file %d%s\n",
                    kind, i % 997, i % 13, i % 10000, i, (i % 3 == 0) ? "\bA second line of description" : "\b");
        }
        // Closing comes before the size is taken, so that text still held by the writer is
        // counted.
        w.close();
        message_bytes = static_cast<long long>(std::filesystem::file_size(messages));
    }
    ~Files() {
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::filesystem::remove_all(dir, ec);
    }
};

Files& files() {
    // Built once, by whichever benchmark asks first, so generating the million lines is not
    // repeated for the second.
    static Files f;
    return f;
}

void BM_ConvertMessageFile(benchmark::State& state) {
    Files& f = files();
    auto& fs = platform::host_file_system();
    for (auto _ : state) {
        platform::TextReader in;
        platform::TextWriter out;
        // Opening and truncating happen inside the timed loop, as they do in the copy, so both
        // times include them.
        if (!in.open(fs, f.messages) || !out.create(fs, f.uti)) {
            state.SkipWithError("cannot open the files");
            break;
        }
        // Fresh state for every pass makes each iteration the same job, with nothing carried over
        // from the previous one.
        kvutimsg::UtiState uti;
        kvutimsg::MessageRecord record;
        kvutimsg::ExtraLine extra{};
        auto status = kvutimsg::convert_messages(in, out, uti, record, extra);
        // The result of close counts too, because buffered output may reach the file only then.
        if (status != kvutimsg::ConvertStatus::done || !out.close()) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(uti.message_number);
    }
    // Throughput is based on the input size, the same figure the copy uses, so the two rates can
    // be compared directly.
    state.SetBytesProcessed(state.iterations() * f.message_bytes);
    std::error_code ec;
    f.uti_bytes = static_cast<long long>(std::filesystem::file_size(f.uti, ec));
    state.counters["uti_bytes"] = static_cast<double>(f.uti_bytes);
}

void BM_CopySameBytes(benchmark::State& state) {
    Files& f = files();
    auto& fs = platform::host_file_system();
    // The copy moves blocks of the text reader's buffer size.
    std::vector<char> buffer(platform::TextReader::kBufferSize);
    for (auto _ : state) {
        platform::Handle in = fs.open(f.messages, platform::Access::read, platform::Share::none);
        platform::Handle out = fs.create_truncate(f.copy);
        if (in == 0 || out == 0) {
            state.SkipWithError("cannot open the files");
            break;
        }
        std::uint64_t pos = 0;
        long n;
        // A result of zero or less ends the copy; a short read is fine, because pos advances by
        // the bytes actually read.
        while ((n = fs.read_at(in, pos, buffer.data(), buffer.size())) > 0) {
            fs.write_at(out, pos, buffer.data(), static_cast<std::size_t>(n));
            pos += static_cast<std::uint64_t>(n);
        }
        fs.close(in);
        fs.close(out);
    }
    state.SetBytesProcessed(state.iterations() * f.message_bytes);
}

BENCHMARK(BM_ConvertMessageFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Remembers each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Failed runs and aggregate rows are left out, so main finds no time for a benchmark that
        // was skipped with an error.
        for (const auto& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                // The library appends settings such as the minimum time after a slash. Cutting
                // there leaves the bare function name that main looks up.
                times[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto convert = reporter.times.find("BM_ConvertMessageFile");
    auto copy = reporter.times.find("BM_CopySameBytes");
    // A filter on the command line or a failed run can leave either time missing, and then no
    // ratio is printed. The test for a positive copy time guards the division. Both times are in
    // milliseconds, so 300 against 100 prints 3.00.
    if (convert != reporter.times.end() && copy != reporter.times.end() && copy->second > 0) {
        std::printf("\n%d message lines (%lld bytes, %lld bytes of UTI messages): conversion takes %.2f times as long "
                    "as a copy of the message file\n",
                    kLines, files().message_bytes, files().uti_bytes, convert->second / copy->second);
    }
    benchmark::Shutdown();
    return 0;
}
