#pragma once
// Collects the log's lines through its callback sink while it lives. It first puts the process-wide log
// into a known state: tracing off, no file, the banner already written, nothing indented by this test.
#include "platform/common/LogUtils.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace qrvtest
{

class LogCapture
{
public:
    LogCapture()
    {
        SetTraceEnabled(false);
        SetLogFile("");
        SetLogCallback(&collect, this);
        LogMessage("(log capture starts)"); // writes a pending banner now
        fLines.clear();
    }
    ~LogCapture()
    {
        SetLogCallback(nullptr, nullptr);
        SetTraceEnabled(false);
        SetLogFile("");
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whole lines as the sinks got them.
    const std::vector<std::string>& lines() const { return fLines; }
    // The lines without their prefix and "\n": indentation and message.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const std::string& line : fLines)
            result.push_back(line.size() >= 19 ? line.substr(18, line.size() - 19) : line);
        return result;
    }
    void clear() { fLines.clear(); }

    // The prefix of lines logged by the calling thread.
    static std::string prefix()
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%016llX  ", static_cast<unsigned long long>(gettid()));
        return text;
    }

private:
    static void collect(const char* iLine, void* iUser)
    {
        static_cast<LogCapture*>(iUser)->fLines.push_back(iLine);
    }

    std::vector<std::string> fLines;
};

} // namespace qrvtest
