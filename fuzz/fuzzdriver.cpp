// Stand-in for libFuzzer where the compiler has none: feeds the target its seeds, then seeds
// damaged at random (byte edits, cuts, repeats and JSON/HTTP tokens), for a time or a number of
// runs. Same command line and closing line as libFuzzer, so scripts and tests use either. It
// never writes to the corpus folders. A fault ends the process (sanitizer report or signal);
// the input is saved first as crash-input in the working folder.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kTokens[] = {
    "{",       "}",           "[",  "]",    "\"",       ":",    ",",   "null",
    "true",    "false",       "0",  "-1",   "1e308",    "-0.0", "1.5", "\"\"",
    "\"a\"",   "\"\\u0000\"", "\\", "\r\n", "\r\n\r\n", " ",    "%",   "%00",
    "/",       "..",          "?",  "=",    "&",        ";",    "*",   "9223372036854775808",
    "Bearer ", "chunked"};

Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void mutate(Bytes &b, std::mt19937_64 &rng, const std::vector<Bytes> &pool)
{
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    const int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        const size_t at = pick(b.size() + 1);
        switch (rng() % 8) {
        case 0: // flip a bit
            if (!b.empty())
                b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1: // a random or extreme byte
            if (!b.empty())
                b[pick(b.size())] = (rng() % 2) ? uint8_t(rng()) : ((rng() % 2) ? 0xff : 0x00);
            break;
        case 2: // cut the end
            b.resize(at);
            break;
        case 3: // remove a run
            if (at < b.size())
                b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + pick(16))));
            break;
        case 4: // insert random bytes
            for (size_t i = pick(16); i > 0; --i)
                b.insert(b.begin() + long(std::min(at, b.size())), uint8_t(rng()));
            break;
        case 5: { // insert a token
            const char *t = kTokens[pick(std::size(kTokens))];
            b.insert(b.begin() + long(at), t, t + std::strlen(t));
            break;
        }
        case 6: // repeat a chunk
            if (!b.empty() && b.size() < 1 << 16) {
                const size_t from = pick(b.size());
                const size_t len = 1 + pick(std::min<size_t>(64, b.size() - from));
                const Bytes chunk(b.begin() + long(from), b.begin() + long(from + len));
                for (size_t i = 1 + pick(4); i > 0; --i)
                    b.insert(b.begin() + long(std::min(at, b.size())), chunk.begin(), chunk.end());
            }
            break;
        default: // splice in part of another seed
            if (!pool.empty()) {
                const Bytes &other = pool[pick(pool.size())];
                if (!other.empty()) {
                    const size_t from = pick(other.size());
                    const size_t len = 1 + pick(other.size() - from);
                    b.insert(b.begin() + long(at), other.begin() + long(from),
                             other.begin() + long(from + len));
                }
            }
            break;
        }
    }
    if (b.size() > 1 << 20)
        b.resize(1 << 20);
}

// The current input, kept where a fault handler can still write it out.
std::vector<uint8_t> g_current;

void saveCurrent()
{
    if (FILE *f = std::fopen("crash-input", "wb")) {
        std::fwrite(g_current.data(), 1, g_current.size(), f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    double maxSeconds = 0;
    long long maxRuns = -1;
    unsigned long long seed = std::random_device()();
    std::vector<Bytes> pool;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-max_total_time=", 0) == 0)
            maxSeconds = std::atof(arg.c_str() + 16);
        else if (arg.rfind("-runs=", 0) == 0)
            maxRuns = std::atoll(arg.c_str() + 6);
        else if (arg.rfind("-seed=", 0) == 0)
            seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
        else if (arg.rfind("-", 0) == 0)
            continue; // other libFuzzer options do not apply here
        else if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    pool.push_back(readFile(entry.path()));
        } else if (std::filesystem::is_regular_file(arg)) {
            pool.push_back(readFile(arg)); // one input: run it once, as libFuzzer does
            maxRuns = maxRuns < 0 ? 1 : maxRuns;
        }
    }
    if (maxSeconds <= 0 && maxRuns < 0)
        maxRuns = 100000;
    std::printf("INFO: driver seed %llu, %zu seed inputs\n", seed, pool.size());
    std::fflush(stdout);

    std::mt19937_64 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    long long runs = 0;
    for (const Bytes &s : pool) { // every seed once, as it is
        g_current = s;
        LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
        ++runs;
    }
    if (__sanitizer_set_death_callback) {
        __sanitizer_set_death_callback(saveCurrent); // after the sanitizer's report
    } else {
        std::signal(SIGSEGV, [](int) {
            saveCurrent();
            std::_Exit(77);
        });
        std::signal(SIGABRT, [](int) {
            saveCurrent();
            std::_Exit(77);
        });
    }
    while ((maxRuns < 0 || runs < maxRuns) && (maxSeconds <= 0 || elapsed() < maxSeconds)) {
        Bytes input = pool.empty() ? Bytes() : pool[size_t(rng() % pool.size())];
        mutate(input, rng, pool);
        g_current = input;
        LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
        ++runs;
        // Now and then an input that did not crash joins the pool, so damage accumulates.
        if (rng() % 64 == 0 && pool.size() < 4096)
            pool.push_back(std::move(input));
    }
    std::printf("Done %lld runs in %.0f second(s)\n", runs, elapsed());
    return 0;
}
