#pragma once
// Lists the folder open at a descriptor with system calls alone (no allocation, no lock), for signal
// handlers: iVisit(name) for every entry but "." and "..", from where the descriptor's position is.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

template <typename tVisit> void ListFolderForSignal(int iFolder, tVisit&& iVisit)
{
    // The kernel's record of one entry.
    struct cEntry
    {
        uint64_t fInode;
        int64_t fOffset;
        unsigned short fLength;
        unsigned char fType;
        char fName[1];
    };
    alignas(8) char buffer[2048];
    for (long n; (n = ::syscall(SYS_getdents64, iFolder, buffer, sizeof buffer)) > 0;)
        for (long at = 0; at < n;)
        {
            const auto* entry = reinterpret_cast<const cEntry*>(buffer + at);
            at += entry->fLength;
            const char* name = entry->fName;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            iVisit(name);
        }
}
