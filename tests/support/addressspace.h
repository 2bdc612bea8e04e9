#pragma once
// Lets the process's address space grow by a given number of bytes only, while it lives, so
// that large allocations are refused. The sanitizers' allocators end the process instead of
// refusing, so tests using it run in plain builds only.

#include <sys/resource.h>

#include <fstream>
#include <string>

class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(long headroom) {
        getrlimit(RLIMIT_AS, &old_);
        std::ifstream status("/proc/self/status");
        std::string line;
        long kb = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) kb = std::stol(line.substr(7));
        rlimit r = old_;
        r.rlim_cur = rlim_t(kb) * 1024 + rlim_t(headroom);
        setrlimit(RLIMIT_AS, &r);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &old_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit old_{};
};
