/*
 * Four threads share one I/O instance and resolve seven domains twenty rounds each. Each thread
 * then sets a domain of its own while the others may still be reading. Every thread must get the
 * same paths.
 */
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "tests/resources/ResourcesTestSupport.h"

#include <thread>

using namespace qrvtest;

// One I/O instance resolving domains on several threads at once (the globals serve any thread): the
// caches stay whole and every thread gets the same folders.
TEST(IOInstanceThreads, DomainsResolvedConcurrently)
{
    TempRoot root;
    root.writeFile("home/.local/share/QRV Audio/Brevanic Drums/App/config.txt", "sound,/r/s\n");
    root.writeFile("home/Documents/QRV Online Installer/user.csv", "u7\n");
    auto io = createIOResourceInstance();
    const char* const domains[] = {"app", "sound", "user", "logs", "Other/user", "temp", "prg"};
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 20; ++round)
                    for (const char* d : domains)
                        results[t].push_back(UTF8FromWideString(io->getResourcePath(d, "x")));
                // This write runs alongside other threads' lookups; the check on "set3" below
                // shows it was kept.
                io->setDomainPath(("set" + std::to_string(t)).c_str(), u"/s/");
            });
    for (auto& t : threads)
        t.join();
    for (size_t t = 1; t < results.size(); ++t)
        EXPECT_EQ(results[t], results[0]);
    // Index 1 is "sound" from the first round, which config.txt's "sound,/r/s" line maps.
    EXPECT_EQ(results[0][1], "/r/s/x");
    // Index 4 is "Other/user", which resolves under Documents/Other/ with the name read from
    // user.csv.
    EXPECT_EQ(results[0][4], root.sub("home/Documents/Other/u7/x"));
    EXPECT_EQ(UTF8FromWideString(io->getResourcePath("set3", "a")), "/s/a");
}
