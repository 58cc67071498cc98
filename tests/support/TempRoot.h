#pragma once
// Gives a test its own machine root: a fresh temporary folder with HOME and the XDG folders
// pointing into it. Everything is restored and the folder removed when the object goes.
#include <string>
#include <utility>
#include <vector>

namespace qrvtest
{

class TempRoot
{
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return fPath; }
    // path() + "/" + iRelative
    std::string sub(const std::string& iRelative) const;

    // Writes a file below the root (folders are created), returns its absolute path.
    std::string writeFile(const std::string& iRelative, const std::string& iBytes) const;
    static std::string readFile(const std::string& iAbsolute);

private:
    std::string fPath;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> fSaved;
};

} // namespace qrvtest
