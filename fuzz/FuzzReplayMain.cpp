// Runs a fuzz target's entry point once on each input, as libFuzzer's -runs=0 does, for the builds
// without libFuzzer (the ci build, g++ with AddressSanitizer and UndefinedBehaviorSanitizer): the test run
// replays every corpus and reproducer there instead of compiling the libraries a second time with clang.
// Arguments: files and folders (a folder's files in name order); options (-name=value) are ignored, so the
// command lines scripts/fuzz gives libFuzzer work here too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize);

namespace
{

bool readFile(const std::filesystem::path& iPath, std::vector<uint8_t>& oBytes)
{
    std::ifstream in(iPath, std::ios::binary);
    if (!in)
        return false;
    oBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Each input in a heap block of exactly its size, so AddressSanitizer sees a read past its end.
void runOne(const std::vector<uint8_t>& iBytes)
{
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[iBytes.size()]);
    std::copy(iBytes.begin(), iBytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), iBytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.starts_with("-"))
            continue;
        std::error_code error;
        if (std::filesystem::is_directory(arg, error))
        {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            if (error)
            {
                std::fprintf(stderr, "%s: cannot list %s: %s\n", argv[0], arg.c_str(),
                             error.message().c_str());
                return 1;
            }
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        }
        else
            inputs.emplace_back(arg);
    }

    // The targets' logging goes to standard output; libFuzzer's -close_fd_mask=1 silences it the same way.
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0)
    {
        std::fflush(stdout);
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    }

    // The empty input first, as libFuzzer runs it before any corpus.
    runOne({});
    std::vector<uint8_t> bytes;
    for (const auto& input : inputs)
    {
        if (!readFile(input, bytes))
        {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
            return 1;
        }
        runOne(bytes);
    }
    std::fprintf(stderr, "%s: replayed %zu inputs\n", argv[0], inputs.size() + 1);
    return 0;
}
