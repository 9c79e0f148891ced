// Asks the WebGPU library for a Vulkan adapter, as the renderer does, and
// says whether one came: the set-up's check that a Vulkan driver works with
// the library before it is taken. Exits 0 with the adapter's description, 1
// when there is none.
//
//     VK_DRIVER_FILES=<icd.json> gpu_probe

#include "pond_render/webgpu.hpp"

#include <cstdio>
#include <string>

namespace {

std::string text(WGPUStringView view) {
    if (view.data == nullptr) return {};
    return view.length == WGPU_STRLEN ? std::string(view.data) : std::string(view.data, view.length);
}

struct Reply {
    bool done = false;
    WGPUAdapter adapter = nullptr;
    std::string message;
};

void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* userdata,
                void*) {
    auto& reply = *static_cast<Reply*>(userdata);
    reply.done = true;
    reply.adapter = status == WGPURequestAdapterStatus_Success ? adapter : nullptr;
    reply.message = text(message);
}

} // namespace

int main() {
    const WGPUInstanceDescriptor instance_descriptor{.capabilities = {.timedWaitAnyEnable = 1}};
    WGPUInstance instance = wgpuCreateInstance(&instance_descriptor);
    if (instance == nullptr) {
        std::fprintf(stderr, "gpu probe: the WebGPU instance could not be created\n");
        return 1;
    }
    const WGPURequestAdapterOptions options{.featureLevel = WGPUFeatureLevel_Core,
                                            .powerPreference = WGPUPowerPreference_LowPower,
                                            .backendType = WGPUBackendType_Vulkan};
    Reply reply;
    WGPUFutureWaitInfo wait{.future = wgpuInstanceRequestAdapter(
                                instance, &options,
                                {.mode = WGPUCallbackMode_WaitAnyOnly, .callback = on_adapter, .userdata1 = &reply})};
    // A driver that hangs is as good as none: give up after 30 s.
    const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &wait, 30'000'000'000);
    int result = 1;
    if (status != WGPUWaitStatus_Success || !reply.done) {
        std::fprintf(stderr, "gpu probe: no answer from the WebGPU library\n");
    } else if (reply.adapter == nullptr) {
        std::fprintf(stderr, "gpu probe: no Vulkan adapter: %s\n", reply.message.c_str());
    } else {
        WGPUAdapterInfo info{};
        if (wgpuAdapterGetInfo(reply.adapter, &info) != WGPUStatus_Success) {
            std::fprintf(stderr, "gpu probe: the adapter gave no information\n");
        } else {
            if (info.backendType != WGPUBackendType_Vulkan)
                std::fprintf(stderr, "gpu probe: the adapter is not a Vulkan one\n");
            else
                std::printf("gpu probe: %s\n", text(info.description).c_str());
            result = info.backendType == WGPUBackendType_Vulkan ? 0 : 1;
            wgpuAdapterInfoFreeMembers(info);
        }
        wgpuAdapterRelease(reply.adapter);
    }
    wgpuInstanceRelease(instance);
    return result;
}
