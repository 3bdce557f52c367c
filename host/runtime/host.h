// The host: its services, the plug-in registry, and the context nodes receive in Init.
#pragma once

#include <set>

#include "messages.h"
#include "plugin.h"
#include "render_state.h"
#include "shade_functions.h"
#include "texture.h"

namespace tessera::host {

class Host final : public RixContext {
public:
    explicit Host(std::vector<std::string> searchPath = defaultSearchPath());

    RixInterface* GetRixInterface(RixInterfaceId id) const override;

    MessageLog& messages() { return m_messages; }
    RenderState& renderState() { return m_renderState; }
    const ShadeFunctions& shadeFunctions() const { return m_shadeFunctions; }
    TextureService& textures() { return m_textures; }
    PluginRegistry& plugins() { return m_plugins; }

    // Withholds a service from GetRixInterface, as a host without it would.
    void withhold(RixInterfaceId id) { m_withheld.insert(id); }
    // Serves other shade functions (a scripted or counting service of a test) to the nodes
    // created from now on; it must outlive them. The batch noise, which gives the host's own
    // noise, is then withheld, so that every call reaches the replacement.
    void serveShadeFunctions(RixShadeFunctions* replacement) { m_shadeReplacement = replacement; }
    // The same for the texture service.
    void serveTexture(RixTexture* replacement) { m_textureReplacement = replacement; }

private:
    MessageLog m_messages;
    RenderState m_renderState;
    ShadeFunctions m_shadeFunctions;
    BatchNoise m_batchNoise;
    TextureService m_textures;
    PluginRegistry m_plugins;
    std::set<int> m_withheld;
    RixShadeFunctions* m_shadeReplacement = nullptr;
    RixTexture* m_textureReplacement = nullptr;
};

}  // namespace tessera::host
