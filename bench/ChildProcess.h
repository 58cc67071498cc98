#pragma once
// Runs work in a fresh child process, for benchmarks that need every page new: the child fills a plain
// report, writes it to a pipe and leaves without tearing down.
#include <type_traits>

#include <sys/wait.h>
#include <unistd.h>

// Calls iWork(report) in a child process and copies the report it filled into oReport; false when no
// child could be made or it left no whole report. The report keeps its defaults when iWork throws.
template <typename tReport, typename tWork> bool RunInChildProcess(tWork&& iWork, tReport& oReport)
{
    static_assert(std::is_trivially_copyable_v<tReport>, "the report crosses a pipe as bytes");
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0)
    {
        tReport report{};
        try
        {
            iWork(report);
        }
        catch (...)
        {
        }
        (void)!write(fds[1], &report, sizeof report);
        _exit(0);
    }
    close(fds[1]);
    const bool read = child > 0 && ::read(fds[0], &oReport, sizeof oReport) == sizeof oReport;
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return read;
}
