// Checked path resolution: the bytes split at the first zero byte into a base folder and a name, both
// as UTF-8. Property: a child that is returned lies strictly inside its base; anything else is refused
// with the path error.
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string bytes(reinterpret_cast<const char*>(iData), iSize);
    const size_t split = bytes.find('\0');
    const std::string baseText = split == std::string::npos ? "/data/base" : "/" + bytes.substr(0, split);
    const std::string nameText = split == std::string::npos ? bytes : bytes.substr(split + 1);
    try
    {
        const OmxFiles::Path base(WideStringFromUTF8(baseText));
        // The name as UTF-16 units too, so lone surrogates and NUL characters reach the check.
        std::u16string units(nameText.size() / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<uint8_t>(nameText[2 * i]) |
                                             static_cast<uint8_t>(nameText[2 * i + 1]) << 8);
        for (const std::u16string& name : {WideStringFromUTF8(nameText), units})
        {
            try
            {
                const OmxFiles::Path child = base.getCheckedChild(name);
                const std::u16string inside = base.getFullPathWithSeparator();
                const std::u16string full = child.getFullPath();
                if (full.size() <= inside.size() || full.compare(0, inside.size(), inside) != 0)
                    std::abort();
                // Resolving the child again gives the same path.
                if (!(OmxFiles::Path(full) == child))
                    std::abort();
            }
            catch (const OmxFiles::Exception&)
            {
            }
        }
    }
    catch (const OmxFiles::Exception&)
    {
    }
    return 0;
}
