// A one-piece kit that make_kit builds from a WAV click (frame 0 at 0.5, then decaying) on note 36,
// played by graphrun with "--sound": in graphrun's WAV of the check groove, the first frame of each hit
// with |x| >= 0.01 is its event frame.
#include "tests/support/WavImages.h"
#include "tools/omac_common/ToolWav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks that a kit built by make_kit from one click WAV, once rendered by graphrun, puts each of
// the 32 hits of the check groove on its expected frame. The test writes the click and a one-row
// map into a per-process temporary tree and runs make_kit on it. It then runs graphrun on the
// groove that make_kit wrote and reads the output WAV back. Finally it scans channel 0 forward for
// each hit's first loud frame. RunProgram is the only bridge to the two tools, and both runs share
// one log file.
extern char** environ;

#if defined(QRV_MAKE_KIT) && defined(QRV_GRAPHRUN)
namespace
{
// Runs the program with its arguments, stdout and stderr into iLog; the exit status.
int RunProgram(const std::vector<std::string>& iArgs, const std::string& iLog)
{
    // The pointers come from iArgs' own strings, so iArgs must outlive the spawn. The const_cast
    // only fits posix_spawn's char* const* parameter, and the trailing nullptr ends the list as
    // exec requires.
    std::vector<char*> argv;
    for (const std::string& a : iArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened on fd 1 and truncated, so each run's log holds only that run's output. The
    // dup2 that follows must come after it, so that stderr joins the same file.
    posix_spawn_file_actions_addopen(&actions, 1, iLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // argv[0] is taken as a path, with no PATH search. posix_spawn returns its error number
    // instead of setting errno, and that failure becomes -1.
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    // A child killed by a signal also gives -1, which no real exit status (0..255) can equal.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(ClickKit, EachHitStartsAtItsEventFrame)
{
    // The pid in the name keeps concurrent runs apart, and remove_all clears what an earlier
    // failed run left behind.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("click_kit_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "in");
    std::ofstream(root / "in/click-1.wav", std::ios::binary) << qrvtest::clickWav();
    std::string error;
    // One tab-separated map row naming the click source and ending in note 36.
    std::ofstream(root / "map.tsv") << "click\tKick\thit\t36\n";
    const std::string log = (root / "log.txt").string();
    ASSERT_EQ(RunProgram({QRV_MAKE_KIT, (root / "in").string(), (root / "sound").string(), "--map",
                          (root / "map.tsv").string(), "--grooves", (root / "grooves").string()},
                         log),
              0);
    // 34 * 44100 / 64 = 23428 whole blocks, or 1499392 frames. That covers the last expected hit
    // at 32 * 44100 + 25 = 1411225 plus its tail.
    const int blocks = 34 * 44100 / 64;
    // Since the log is truncated again, a failure here prints only graphrun's output.
    ASSERT_EQ(RunProgram({QRV_GRAPHRUN, "--sound", (root / "sound").string(), "--out",
                          (root / "check.wav").string(), "--blocks", std::to_string(blocks),
                          (root / "grooves/check.graph").string()},
                         log),
              0)
        << std::ifstream(log).rdbuf();
    cToolWav out;
    ASSERT_TRUE(ReadToolWav((root / "check.wav").string(), out, error)) << error;
    ASSERT_EQ(out.fChannels[0].size(), size_t(blocks) * 64);
    size_t from = 0;
    for (int k = 0; k < 32; ++k)
    {
        // Hit k is expected one second per step after the start, plus 7k mod 64 frames. For
        // example, k = 1 gives 88207, and k = 10 gives 11 * 44100 + 6 = 485106.
        const size_t frame = size_t((k + 1) * 44100 + (7 * k) % 64);
        size_t first = 0;
        // If no frame reaches the threshold, first ends at the channel size and the EXPECT reports
        // the miss.
        for (first = from; first < out.fChannels[0].size(); ++first)
            if (std::fabs(out.fChannels[0][first]) >= 0.01f)
                break;
        EXPECT_EQ(first, frame) << k;
        // The next search starts 20000 frames past this hit, so its decaying tail is not taken for
        // the next onset. Hits are at least 44100 - 63 frames apart, so the gap still holds the
        // next one.
        from = frame + 20000;
    }
    // Any failed ASSERT returns before this point and leaves the tree for inspection.
    std::filesystem::remove_all(root);
}
#endif
