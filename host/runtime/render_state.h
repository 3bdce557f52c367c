// The render-state service: user options ("user:name") from the network file or command line.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tessera/framework/rix/services.h>

namespace tessera::host {

class RenderState final : public RixRenderState {
public:
    // The options whose type the nodes that read them rely on (QueryOption copies raw bits):
    // "user:texturemipbias" is an int, "user:maxtextureresolution" a float. k_Invalid for others.
    static Type knownType(const std::string& name);

    // A value of the other numeric type is converted to a known option's type; a fraction for
    // an int option throws Error.
    void setInt(const std::string& name, int value);
    void setFloat(const std::string& name, float value);
    void setString(const std::string& name, const std::string& value);
    // Arrays ("int[2] name" in a scene): QueryOption gives every value and their count.
    void setInts(const std::string& name, const std::vector<int>& values);
    void setFloats(const std::string& name, const std::vector<float>& values);
    void setStrings(const std::string& name, const std::vector<std::string>& values);
    // "NAME=VALUE" as the command line gives it; NAME may leave out "user:". Without a known
    // type a whole number is an int, another number a float, anything else a string. Throws
    // Error naming the assignment when it is malformed.
    void setFromText(const std::string& assignment);

    int QueryOption(RtUString name, void* result, int resultSize, Type* resultType,
                    int* resultCount) const override;

    // Whether a node has asked for the option set as name (NAME or user:NAME) since it was set.
    bool wasQueried(const std::string& name) const;

private:
    struct Value {
        Type type = k_Invalid;
        std::vector<int> i;  // one value each, or the array
        std::vector<float> f;
        std::vector<RtUString> s;
        // Set by QueryOption, from any render thread.
        std::shared_ptr<std::atomic<bool>> queried = std::make_shared<std::atomic<bool>>(false);
    };
    void set(const std::string& name, const Value& v);
    std::map<const char*, Value> m_options;  // keyed by interned name
};

}  // namespace tessera::host
