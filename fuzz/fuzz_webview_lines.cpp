// The page view's line protocol as the editor reads it: bytes arrive in pieces, whole lines are taken
// out, split into fields and unescaped. Addresses come from web pages, so any bytes may appear; an
// escaped text must come back unchanged.
#include "platform/PlugWrap/JUCE/WebViewProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize == 0)
        return 0;
    // The first byte picks the size of the pieces the pipe hands over.
    const size_t piece = 1 + iData[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(iData + 1), iSize - 1);
    std::string buffer;
    for (size_t at = 0; at < bytes.size(); at += piece)
    {
        buffer.append(bytes.substr(at, piece));
        WebViewProtocol::takeLines(buffer,
                                   [](std::string_view iLine)
                                   {
                                       std::string_view rest = iLine;
                                       (void)WebViewProtocol::nextField(rest);
                                       (void)WebViewProtocol::nextField(rest);
                                       const std::string text = WebViewProtocol::unescape(rest);
                                       const std::string sent = WebViewProtocol::escape(text);
                                       if (sent.find('\n') != std::string::npos ||
                                           WebViewProtocol::unescape(sent) != text)
                                           std::abort();
                                   });
    }
    return 0;
}
