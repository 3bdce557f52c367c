// The plug-in base classes. The virtual operations are declared in the host's interface order.
#pragma once

#include <tessera/framework/rix/shading.h>

// Lets the host drive a plug-in through virtual calls alone: the object gets the host's context in
// Init, describes its parameters as a table and, as a pattern, computes outputs batch by batch.
class RixShadingPlugin {
public:
    explicit RixShadingPlugin(int version) : m_version(version) {}

    virtual int GetInterfaceVersion() const { return m_version; }
    virtual int GetPluginKind() const { return 0; }
    virtual int Init(RixContext& ctx, RtUString pluginPath) = 0;
    virtual void Finalize(RixContext& ctx) = 0;
    virtual const RixSCParamInfo* GetParamTable() = 0;
    virtual void Synchronize(RixContext& ctx, int syncMsg, const void* params) = 0;
    virtual int CreateInstanceData(RixContext& ctx, RtUString handle, const void* params,
                                   void* instance) = 0;
    // DestroyRixPattern deletes through a RixPattern pointer, so without a virtual destructor the
    // node's own members would not be destroyed properly.
    virtual ~RixShadingPlugin() = default;

protected:
    int m_version;
};

class RixPattern : public RixShadingPlugin {
public:
    // Reaches GetInterfaceVersion through the base constructor, which stores it in m_version.
    static constexpr int k_Version = 224;

    RixPattern() : RixShadingPlugin(k_Version) {}

    int GetPluginKind() const override { return 1; }
    virtual int ComputeOutputParams(const RixShadingContext* ctx, int* numOutputs,
                                    OutputSpec** outputs, const void* instanceData) = 0;
    virtual bool Bake2dOutput(const void* bakeContext, void* output, const void* instanceData) = 0;
    virtual bool Bake3dOutput(const void* bakeContext, void* output, const void* instanceData) = 0;
};

// The two functions every plug-in library exports, undecorated.
extern "C" {
typedef RixPattern* (*CreateRixPatternFunc)(const char* hint);
// Takes a node made by the same library's create function, so that its delete matches that new.
typedef void (*DestroyRixPatternFunc)(RixPattern* pattern);
}
