// No system but Windows keeps the classic display record's figures in one
// service: the core composes them from the monitors and the adapters.
#include "platform/render_source.h"

namespace hostcaps::platform {

namespace {

class NoRenderService final : public RenderSource {
public:
    RenderAnswer Read(RenderFigures*) override { return RenderAnswer::kNoService; }
};

}  // namespace

RenderSource& NativeRenderSource() {
    static NoRenderService none;
    return none;
}

}  // namespace hostcaps::platform
