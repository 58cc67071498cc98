#include "tests/resources/ResourcesTestSupport.h"

#include <thread>

using namespace qrvtest;

// Entries of one packed file read on several threads at once (the loader and the message thread do so)
// each get their own bytes: no stream position is shared.
TEST(QPakThreads, EntriesOfOneFileReadConcurrently)
{
    TempRoot root;
    const char* const layers[] = {"", "x", "c", "xc"};
    std::vector<QPakWriter::Item> items;
    std::vector<std::string> data;
    for (int i = 0; i < 4; ++i)
    {
        data.push_back(randomBytes(300000, static_cast<uint32_t>(i + 10)));
        items.push_back(fileItem("e" + std::to_string(i), data.back(), layers[i]));
    }
    OpenedPak pak(root, "a.qpak", QPakWriter::buildPacked(items, "c"));
    std::vector<std::unique_ptr<iQPakInputStream>> streams;
    for (int i = 0; i < 4; ++i)
    {
        streams.push_back(pak.open("e" + std::to_string(i)));
        (void)streams.back()->getSize();
    }
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { results[static_cast<size_t>(i)] = readAll(*streams[static_cast<size_t>(i)], {4093}); });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(results[static_cast<size_t>(i)], data[static_cast<size_t>(i)]) << i;
}
