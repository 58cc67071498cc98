#pragma once
// Runs a program of the build with an argument vector (no shell) and collects its exit code and output,
// through files below a test's machine root.
#include "tests/support/TempRoot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace qrvtest
{

struct cProgramRun
{
    int fExit = -1; // -1 when it could not start or did not exit
    std::string fOut;
    std::string fErr;
};

// iArgs[0] is the program's path.
inline cProgramRun runProgram(const TempRoot& iRoot, std::vector<std::string> iArgs)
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
    pid_t pid = 0;
    cProgramRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        run.fExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.fOut = TempRoot::readFile(out);
    run.fErr = TempRoot::readFile(err);
    return run;
}

} // namespace qrvtest
