#pragma once
// A script thread that writes parameters round-robin from a table of values (finite and not) until
// it is stopped, as a script writing the model while the audio thread processes.
#include "platform/common/Model/iStore.h"

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace qrvtest
{

class cScriptWriter
{
public:
    cScriptWriter(const std::shared_ptr<Model::iStore>& iStore, std::vector<int> iIds) : fIds(std::move(iIds))
    {
        fThread = std::thread(
            [this, iStore]
            {
                const float values[] = {0.0f,
                                        0.3f,
                                        1.0f,
                                        2.0f,
                                        -1.0f,
                                        1e30f,
                                        std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        0.7f};
                size_t n = 0;
                while (!fDone.load())
                {
                    iStore->setFloat(fIds[n % fIds.size()], values[(n / fIds.size()) % std::size(values)]);
                    ++n;
                    std::this_thread::yield();
                }
            });
    }
    ~cScriptWriter() { stop(); }
    void stop()
    {
        fDone.store(true);
        if (fThread.joinable())
            fThread.join();
    }

private:
    std::vector<int> fIds;
    std::atomic<bool> fDone{false};
    std::thread fThread;
};

} // namespace qrvtest
