#pragma once
// Attribute parameters: the attribute "gain" of the parameter Kick is the parameter "Kick.gain". The
// globals' attribute operations are these.
#include <memory>
#include <string>

namespace Model
{
class iStore;
}

// The attribute's id; -1 when absent and not created. iType 0 makes a float, 1 a string. // [any]
int getAttributeId(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                   bool iCreate, int iType);
void setAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                       float iValue); // [any]
void setAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                        const char* iText); // [any]
float getAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                        float iDefault); // [any]
void getAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                        std::string& oText, const char* iDefault); // [any]
