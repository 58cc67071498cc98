#pragma once
// What the file-layer tests share: text conversion, readable paths in messages and catching a failure.
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace OmxFiles
{
inline void PrintTo(const Path& iPath, std::ostream* oStream)
{
    *oStream << ConvertToUTF8(iPath.getFullPath());
}
} // namespace OmxFiles

namespace filestest
{

inline std::u16string w(const std::string& iText)
{
    return WideStringFromUTF8(iText);
}
inline std::string u8(const std::u16string& iText)
{
    return ConvertToUTF8(iText);
}

// Runs an operation that must throw OmxFiles::Exception and returns it.
template <typename F> OmxFiles::Exception failureOf(F iOperation)
{
    try
    {
        iOperation();
    }
    catch (const OmxFiles::Exception& e)
    {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return OmxFiles::Exception("none", 0);
}

} // namespace filestest
