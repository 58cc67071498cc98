#pragma once
// make_kit's listing of the kit the build makes: kit-piece id -> stroke type -> layer count.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qrvtest
{
inline std::map<int, std::map<std::string, int>> ReadKitListing(const std::string& iPath)
{
    std::map<int, std::map<std::string, int>> result;
    std::ifstream in(iPath);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream cells(line);
        std::string id, name, stroke;
        std::getline(cells, id, '\t');
        std::getline(cells, name, '\t');
        while (std::getline(cells, stroke, '\t'))
            result[std::stoi(id)][stroke.substr(0, 3)] = std::stoi(stroke.substr(4));
    }
    return result;
}
} // namespace qrvtest
