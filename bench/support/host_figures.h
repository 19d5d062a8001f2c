// What every benchmark prints beside its figures: the host's processor and
// the process's CPU time, so that runs on different or busy machines can be
// told apart.
#pragma once

#include <time.h>

#include <fstream>
#include <string>

namespace bench {

inline std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

// CPU time of this process (all its threads) so far.
inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace bench
