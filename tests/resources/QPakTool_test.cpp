/*
 * Runs the qpaktool program whose path QRV_QPAKTOOL gives, through a shell, and checks its pack,
 * ls and cat commands and its error text. runTool collects standard output through popen and sends
 * standard error to a file, which lastLine then reads. Each layer string is packed twice to show
 * the output bytes depend only on the input.
 */
#include "tests/resources/ResourcesTestSupport.h"

#include <cstdio>
#include <sys/wait.h>

using namespace qrvtest;

namespace
{

struct RunResult
{
    int fStatus;
    std::string fOut;
};

// Runs qpaktool with the arguments (each single-quoted; the tests' paths hold no quote).
RunResult runTool(const std::vector<std::string>& iArgs, const std::string& iErrFile)
{
    std::string command = QRV_QPAKTOOL;
    for (const std::string& a : iArgs)
        command += " '" + a + "'";
    command += " 2>'" + iErrFile + "'";
    // popen runs the line through the shell, hence the single quotes; standard error is redirected
    // to iErrFile.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[65536];
    // Reads to end of file in 64 KiB pieces so binary output, such as cat of big.bin, comes back
    // whole.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    // An exit other than a normal one, such as by a signal, becomes -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The last line of a text (a debug build of the framework prints its version first).
std::string lastLine(std::string iText)
{
    if (!iText.empty() && iText.back() == '\n')
        iText.pop_back();
    // With no newline left rfind gives npos, and npos + 1 wraps to 0, so the whole text is
    // returned.
    return iText.substr(iText.rfind('\n') + 1);
}

} // namespace

TEST(QPakTool, PackListAndCatEveryLayerString)
{
    TempRoot root;
    const std::string big = randomBytes(300000, 9);
    root.writeFile("in/big.bin", big);
    root.writeFile("in/Sub/Deeper/x.txt", "deep");
    root.writeFile("in/Sub/empty", "");
    const std::string err = root.sub("err.txt");
    for (const char* layers : {"", "x", "c", "C", "xc", "cC"})
    {
        const std::string pak = root.sub(std::string("out") + layers + ".qpak");
        ASSERT_EQ(runTool({"pack", root.sub("in"), pak, "--layers", layers}, err).fStatus, 0) << layers;
        const std::string first = TempRoot::readFile(pak);
        ASSERT_EQ(runTool({"pack", root.sub("in"), pak, "--layers", layers}, err).fStatus, 0);
        EXPECT_EQ(TempRoot::readFile(pak), first) << "same input, same bytes";
        const RunResult ls = runTool({"ls", pak}, err);
        EXPECT_EQ(ls.fStatus, 0);
        // Only files are listed, each with a tab and its size, sorted case-insensitively: big.bin
        // comes before Sub although "S" precedes "b" in ASCII.
        EXPECT_EQ(ls.fOut, "big.bin\t300000\nSub/Deeper/x.txt\t4\nSub/empty\t0\n") << layers;
        EXPECT_EQ(runTool({"cat", pak, "big.bin"}, err).fOut, big) << layers;
        // cat finds entries case-insensitively: sub/deeper/X.TXT reaches Sub/Deeper/x.txt.
        EXPECT_EQ(runTool({"cat", pak, "sub/deeper/X.TXT"}, err).fOut, "deep") << layers;
    }
}

TEST(QPakTool, FailuresPrintTheReadersText)
{
    TempRoot root;
    root.writeFile("in/f", randomBytes(1000, 3));
    const std::string err = root.sub("err.txt");
    const std::string pak = root.sub("c.qpak");
    ASSERT_EQ(runTool({"pack", root.sub("in"), pak, "--layers", "c"}, err).fStatus, 0);
    std::string bytes = TempRoot::readFile(pak);
    bytes[4 + 2 + 500] ^= 0x40; // a payload byte of the one entry ("c\0" first)
    root.writeFile("c.qpak", bytes);
    RunResult r = runTool({"cat", pak, "f"}, err);
    EXPECT_NE(r.fStatus, 0);
    // The tool prints its name, the path and the reader's error text.
    EXPECT_EQ(lastLine(TempRoot::readFile(err)), "qpaktool: " + pak + ": CRC error (data is corrupt)");

    // A file that is not a packed file fails ls, with nothing on standard output.
    r = runTool({"ls", root.sub("in/f")}, err);
    EXPECT_NE(r.fStatus, 0);
    EXPECT_EQ(r.fOut, "");
    EXPECT_EQ(lastLine(TempRoot::readFile(err)),
              "qpaktool: " + root.sub("in/f") + ": not a packed file: Invalid format (not QPak file)");
}
