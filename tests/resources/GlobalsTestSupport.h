#pragma once
// A machine root with resource domains filled by the test, for the scanner and the globals object.
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/Alert.h"
#include "platform/common/StringUtils.h"
#include "tests/support/TempRoot.h"
#include "tests/resources/ResourcesTestSupport.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{

class DomainRoot
{
public:
    // The domain's folder, made when missing, with a trailing "/".
    std::string folder(const std::string& iDomain)
    {
        const std::string path = UTF8FromWideString(fIO->getResourcePath(iDomain.c_str(), nullptr));
        std::filesystem::create_directories(path);
        return path;
    }
    std::string write(const std::string& iDomain, const std::string& iRelative, const std::string& iBytes)
    {
        const std::string path = folder(iDomain) + iRelative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return fRoot.writeFile(path.substr(fRoot.path().size() + 1), iBytes);
    }
    void writePak(const std::string& iDomain, const std::string& iRelative,
                  const std::vector<QPakWriter::Item>& iItems)
    {
        write(iDomain, iRelative, QPakWriter::buildPacked(iItems, ""));
    }
    TempRoot fRoot;
    std::shared_ptr<iIOResourceInstance> fIO = createIOResourceInstance();
};

// Records the texts of the alerts shown while it is installed.
class AlertRecorder : public iAlertPresenter
{
public:
    AlertRecorder() { SetAlertPresenter(this); }
    ~AlertRecorder() override { SetAlertPresenter(nullptr); }
    bool showAlertBox(const std::string&, const std::string& iText) override
    {
        fTexts.push_back(iText);
        return true;
    }
    void showErrorBox(const std::string&, const std::string& iText) override { fTexts.push_back(iText); }

    std::vector<std::string> fTexts;
};

} // namespace qrvtest
