#include "engine/QuilloResources/cIOResourceInstance.h"
#include "tests/resources/ResourcesTestSupport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <thread>

using namespace qrvtest;
namespace fs = std::filesystem;

// A folder of the destination and a link to a folder elsewhere trade places again and again while archives
// are unpacked into that folder: an entry's write meets the folder or is refused, and nothing ever lands
// outside.
TEST(ExtractThreads, ALinkSwappedInDuringTheExtractionIsNeverFollowed)
{
    TempRoot root;
    const std::string user = root.sub("home/Documents/Brevanic Drums/");
    juce::ZipFile::Builder builder;
    for (int i = 0; i < 200; ++i)
        builder.addEntry(new juce::MemoryInputStream("x", 1, true), 0, "dir/f" + juce::String(i),
                         juce::Time());
    juce::MemoryOutputStream zip;
    builder.writeToStream(zip, nullptr);
    root.writeFile("home/Documents/Brevanic Drums/z.zip",
                   std::string(static_cast<const char*>(zip.getData()), zip.getDataSize()));
    fs::create_directories(user + "out/dir");
    fs::create_directories(root.sub("outside"));
    fs::create_directory_symlink(root.sub("outside"), user + "out/other");

    auto io = createIOResourceInstance();
    std::atomic<bool> stop{false};
    std::thread swapper(
        [&]
        {
            const std::string a = user + "out/dir", b = user + "out/other";
            while (!stop)
                ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        });
    int refused = 0;
    for (int round = 0; round < 20; ++round)
        refused += thrownText([&] { io->extractFile("user", "z.zip", "user", "out"); }).empty() ? 0 : 1;
    stop = true;
    swapper.join();
    EXPECT_TRUE(fs::is_empty(root.sub("outside")));
    EXPECT_GT(refused, 0);
}
