#pragma once
// Shared pieces of the GUI, instance and engine tests: a machine root whose resource domains the test
// fills, with the process-wide globals rebuilt from it, and a recorder of alerts.
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/Alert.h"
#include "tests/support/TempRoot.h"

#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{
// A fresh machine root; the globals are released before and after, so each test builds its own from the
// files it wrote.
class QuilloRoot
{
public:
    QuilloRoot();
    ~QuilloRoot();
    // Writes a file below the domain's folder.
    void write(const std::string& iDomain, const std::string& iRelative, const std::string& iBytes);
    std::string read(const std::string& iDomain, const std::string& iRelative);

    TempRoot fRoot;
    std::shared_ptr<iIOResourceInstance> fIO = createIOResourceInstance();
};

// Records the texts of the alerts shown while it is installed, answering OK.
class AlertLog : public iAlertPresenter
{
public:
    AlertLog();
    ~AlertLog() override;
    bool showAlertBox(const std::string&, const std::string& iText) override;
    void showErrorBox(const std::string&, const std::string& iText) override;
    std::vector<std::string> fTexts;
};

} // namespace qrvtest
