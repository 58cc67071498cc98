#pragma once
// The owner of one e-drum filter that loads its mapping table from CSV text and mirrors every filter
// parameter in a model float named by a prefix and the parameter's name. Changes reach the filter when
// its owner dispatches the deferred handle, so the filter is only touched on the owner's thread.
#include "midi/cZRMidiFilterEdrummingandCustomMapping.h"
#include "platform/common/Model/iObserver.h"
#include "platform/common/Model/iObserverHandle.h"
#include "platform/common/Model/iStore.h"

#include <memory>
#include <string>
#include <vector>

class cMidiFilterMapWithModel : public Model::iObserver
{
public:
    // Loads the table and finds or creates iPrefix + each parameter name (0 when new), handing the
    // filter every current value. Entries beyond the named ones get no parameter.
    cMidiFilterMapWithModel(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix,
                            const std::string& iCsvText);
    ~cMidiFilterMapWithModel() override;
    cMidiFilterMapWithModel(const cMidiFilterMapWithModel&) = delete;
    cMidiFilterMapWithModel& operator=(const cMidiFilterMapWithModel&) = delete;

    // A mirrored parameter changed: the filter takes its value. // [audio]
    void objectChanged(int iId, int iUserId) override;
    // Delivers the pending parameter changes to the filter; returns how many. // [audio]
    int dispatch();

    iZRMidiFilterEdrummingandCustomMapping* getFilter() const { return fFilter.get(); }
    // The full names of the mirrored parameters, by filter index (empty where none).
    const std::vector<std::string>& getParamNames() const { return fNames; }

private:
    pZRMidiFilterEdrummingandCustomMapping fFilter;
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fHandle; // released before the filter
    std::vector<std::string> fNames;
};
