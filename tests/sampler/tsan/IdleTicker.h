#pragma once
// Shared by the sampler's thread tests: a one-kick kit, and a thread standing in for the message thread's
// idle, which sets "IdleTimerTick" over and over until stopped.
#include "platform/common/Model/ModelUtils.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace SamplerTest
{

inline const std::string kOneKickKit = "OutPortName\nMain\t2\tL\tR\n---\n"
                                       "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
                                       "Kick\tDrums\tL\tL\tR\n---\nNote\n36\tKick\t036\n";

class cIdleTicker
{
public:
    cIdleTicker(const Model::tStorePtr& iStore, int iTickId)
        : fThread(
              [this, iStore, iTickId]
              {
                  for (int i = 0; !fDone.load(); ++i)
                  {
                      iStore->setFloat(iTickId, float(i));
                      fTicks.fetch_add(1);
                      std::this_thread::yield();
                  }
              })
    {
    }
    ~cIdleTicker() { stop(); }
    cIdleTicker(const cIdleTicker&) = delete;
    cIdleTicker& operator=(const cIdleTicker&) = delete;

    // Returns once a whole tick began and ended after the call: what the test set before it has been
    // seen by a tick, however long a loaded machine kept this thread from running. False after 20 s.
    bool waitForAWholeTick()
    {
        const int from = fTicks.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fTicks.load() < from + 2)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    void stop()
    {
        fDone.store(true);
        if (fThread.joinable())
            fThread.join();
    }

private:
    std::atomic<bool> fDone{false};
    std::atomic<int> fTicks{0};
    std::thread fThread;
};

} // namespace SamplerTest
