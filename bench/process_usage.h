#pragma once

// The worker process's own CPU time and minor page faults, read around the
// work a sample times.

#include <sys/resource.h>

#include <ctime>

namespace tessavo::bench {

inline double cpu_ms()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline long minor_faults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Usage
{
    double cpu_ms;
    long faults;
};

inline Usage usage_now()
{
    return {cpu_ms(), minor_faults()};
}

} // namespace tessavo::bench
