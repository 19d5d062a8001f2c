// Runs a fuzz target without libFuzzer, so that every build can: each input
// of a corpus as it is, then a bounded number of mutations of them (byte
// flips, little-endian fields set to edge values, insertions, deletions,
// splices of two inputs, cuts) from a fixed seed, so a run is repeatable,
// none longer than a length limit. Exit status 0 when every input passed;
// a crash or abort fails the test that runs it.
//
// Usage: FUZZER CORPUS[:CORPUS...] [MUTATIONS [SEED [MAX_LEN]]]
//   each CORPUS a directory (its files, in name order) or a file.
//
// For a coverage-guided run with libFuzzer instead (Debian's clang), from
// the source tree, one command per target:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iemu
//       emu/gdb/fuzz/session_fuzz.cpp emu/gdb/packet.cpp emu/gdb/session.cpp
//       emu/gdb/target_xml.cpp -o gdb_libfuzzer
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iemu
//       emu/elf/fuzz/elf_fuzz.cpp emu/elf/elf_file.cpp -o elf_libfuzzer
//   ./gdb_libfuzzer -max_total_time=60 CORPUS_COPY_DIR   (it adds to the corpus)
//   ./elf_libfuzzer -max_len=2200000 -max_total_time=60 CORPUS_COPY_DIR
// (-max_len=2200000 reaches the 65,535 program headers an ELF file can
// have; libFuzzer's default, the longest seed, reaches far fewer.)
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

Input ReadInput(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The inputs of every directory or file in a ':'-separated list.
std::vector<Input> ReadCorpus(const std::string& list) {
    std::vector<Input> corpus;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t to = std::min(list.find(':', from), list.size());
        const std::filesystem::path path = list.substr(from, to - from);
        from = to + 1;
        if (path.empty()) continue;
        if (!std::filesystem::is_directory(path)) {
            if (std::filesystem::is_regular_file(path)) corpus.push_back(ReadInput(path));
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());  // a fixed order: runs repeat exactly
        for (const auto& file : files) corpus.push_back(ReadInput(file));
    }
    return corpus;
}

// Bytes that matter to the GDB protocol and to ELF headers, favoured by the
// mutator.
constexpr uint8_t kSpecial[] = {'$', '#', '}', '*', '+', '-', 0x03, ',', ':', ';', '=', '0', 'f', 0xFF, 0x00,
                                0x01, 0x02, 0x7F, 0x80, 0x20, 0x28, 0x34};
// Values for whole little-endian fields: counts, offsets and sizes at
// their edges.
constexpr uint32_t kFieldValues[] = {0, 1, 2, 0x20, 0x28, 0x34, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                     0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

void SetField(Input& in, size_t at, uint32_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes && at + i < in.size(); ++i) in[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Input Mutate(const std::vector<Input>& corpus, std::mt19937& rng, size_t maxLen) {
    Input in = corpus[rng() % corpus.size()];
    const unsigned edits = 1 + rng() % 8;
    for (unsigned e = 0; e < edits; ++e) {
        const size_t at = in.empty() ? 0 : rng() % in.size();
        const uint8_t byte = (rng() % 2 != 0) ? kSpecial[rng() % sizeof kSpecial] : static_cast<uint8_t>(rng());
        switch (rng() % 6) {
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
        case 4: {
            // Mostly in the first bytes, where headers and their tables are.
            const size_t field = (rng() % 2 != 0 && !in.empty()) ? rng() % std::min<size_t>(in.size(), 256) : at;
            SetField(in, field, kFieldValues[rng() % std::size(kFieldValues)], rng() % 2 != 0 ? 2 : 4);
            break;
        }
        default:
            if (!in.empty()) in.resize(at);  // cut off mid-packet, mid-table
            break;
        }
    }
    if (in.size() > maxLen) in.resize(maxLen);
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS[:CORPUS...] [MUTATIONS [SEED [MAX_LEN]]]\n", argv[0]);
        return 2;
    }
    const std::vector<Input> corpus = ReadCorpus(argv[1]);
    if (corpus.empty()) {
        std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[1]);
        return 2;
    }
    const unsigned long mutations = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
    std::mt19937 rng(argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 12u);
    const size_t maxLen = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : size_t{4} << 20;
    for (const Input& in : corpus) LLVMFuzzerTestOneInput(in.data(), in.size());
    for (unsigned long i = 0; i < mutations; ++i) {
        const Input in = Mutate(corpus, rng, maxLen);
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%zu corpus inputs and %lu mutations passed\n", corpus.size(), mutations);
    return 0;
}
