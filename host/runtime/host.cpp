#include "host.h"

namespace tessera::host {

Host::Host(std::vector<std::string> searchPath)
    : m_textures(&m_messages), m_plugins(std::move(searchPath)) {}

RixInterface* Host::GetRixInterface(RixInterfaceId id) const {
    if (m_withheld.count(id)) return nullptr;
    auto* self = const_cast<Host*>(this);  // services are handed out mutable, as in the renderer
    // Our own extension, outside the renderer's ids: the host's noise, so never beside other
    // shade functions.
    if (id == k_TesseraBatchNoise)
        return m_shadeReplacement || m_withheld.count(k_RixShadeFunctions) ? nullptr
                                                                           : &self->m_batchNoise;
    switch (id) {
        case k_RixMessages:
            return &self->m_messages;
        case k_RixRenderState:
            return &self->m_renderState;
        case k_RixTexture:
            if (m_textureReplacement) return m_textureReplacement;
            return &self->m_textures;
        case k_RixShadeFunctions:
            if (m_shadeReplacement) return m_shadeReplacement;
            return &self->m_shadeFunctions;
        default:
            return nullptr;
    }
}

}  // namespace tessera::host
