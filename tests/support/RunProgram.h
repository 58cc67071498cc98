#pragma once
// Runs a program of the build with an argument vector (no shell) and collects its exit code and output,
// through files below a test's machine root.
#include "tests/support/TempRoot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace qrvtest
{

struct cProgramRun
{
    int fExit = -1; // -1 when it could not start; 128 + the signal for a program a signal ended
    std::string fOut;
    std::string fErr;
};

// iArgs[0] is the program's path; it runs in iFolder when one is given, and iStarted sees its process id
// while it runs.
inline cProgramRun runProgram(const TempRoot& iRoot, std::vector<std::string> iArgs,
                              const std::string& iFolder = {},
                              const std::function<void(pid_t)>& iStarted = {})
{
    std::vector<char*> argv;
    for (std::string& arg : iArgs)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = iRoot.sub("stdout.txt");
    const std::string err = iRoot.sub("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!iFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, iFolder.c_str());
    pid_t pid = 0;
    cProgramRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        if (iStarted)
            iStarted(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            run.fExit = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            run.fExit = 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.fOut = TempRoot::readFile(out);
    run.fErr = TempRoot::readFile(err);
    return run;
}

} // namespace qrvtest
