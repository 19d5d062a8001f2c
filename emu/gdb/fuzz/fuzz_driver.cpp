// Runs the stub's fuzz target without libFuzzer, so that every build can:
// each file of a corpus directory as it is, then a bounded number of
// mutations of them (byte flips, insertions, deletions, splices of two
// inputs) from a fixed seed, so a run is repeatable. Exit status 0 when
// every input passed; a crash or abort fails the test that runs it.
//
// Usage: gdb_session_fuzz CORPUS_DIR [MUTATIONS [SEED]]
//
// For a coverage-guided run with libFuzzer instead (Debian's clang), from
// the source tree:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iemu
//       emu/gdb/fuzz/session_fuzz.cpp emu/gdb/packet.cpp emu/gdb/session.cpp
//       emu/gdb/target_xml.cpp -o gdb_libfuzzer        (one command)
//   ./gdb_libfuzzer -max_total_time=60 CORPUS_COPY_DIR   (it adds to the corpus)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

std::vector<Input> ReadCorpus(const std::filesystem::path& dir) {
    std::vector<Input> corpus;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());  // a fixed order: runs repeat exactly
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return corpus;
}

// Bytes that matter to the protocol, favoured by the mutator.
constexpr uint8_t kSpecial[] = {'$', '#', '}', '*', '+', '-', 0x03, ',', ':', ';', '=', '0', 'f', 0xFF, 0x00};

Input Mutate(const std::vector<Input>& corpus, std::mt19937& rng) {
    Input in = corpus[rng() % corpus.size()];
    const unsigned edits = 1 + rng() % 8;
    for (unsigned e = 0; e < edits; ++e) {
        const size_t at = in.empty() ? 0 : rng() % in.size();
        const uint8_t byte = (rng() % 2 != 0) ? kSpecial[rng() % sizeof kSpecial] : static_cast<uint8_t>(rng());
        switch (rng() % 5) {
        case 0:
            if (!in.empty()) in[at] = byte;
            break;
        case 1: in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        case 2:
            if (!in.empty()) in.erase(in.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 3: {
            const Input& other = corpus[rng() % corpus.size()];
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), other.begin(), other.end());
            break;
        }
        default:
            if (!in.empty()) in.resize(at);  // cut off mid-packet
            break;
        }
    }
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [MUTATIONS [SEED]]\n", argv[0]);
        return 2;
    }
    const std::vector<Input> corpus = ReadCorpus(argv[1]);
    if (corpus.empty()) {
        std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[1]);
        return 2;
    }
    const unsigned long mutations = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
    std::mt19937 rng(argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 12u);
    for (const Input& in : corpus) LLVMFuzzerTestOneInput(in.data(), in.size());
    for (unsigned long i = 0; i < mutations; ++i) {
        const Input in = Mutate(corpus, rng);
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%zu corpus inputs and %lu mutations passed\n", corpus.size(), mutations);
    return 0;
}
